#!/usr/bin/env bash
# bench.sh [--quick] [--build DIR] [--only ROWREGEX] [--runs N]: measures
# the client beside the programs a user would pick instead (OpenSSH's ssh
# and sftp, xterm) and prints one table: path | ours | peer | ours/peer |
# goal.  Run by hand; the test command never runs it.
#
# Each row is the median of N runs (default 3) that alternate: ours, the
# peer, ours, the peer ...; each run is one process of the row's benchmark
# program, which starts its own loopback sshd and runs our case and then
# the peer's.  The terminal and memory rows run under an Xvfb with openbox
# that this script starts and stops.
#
#   --quick        small sizes, one run: for trying the script out
#   --build DIR    measure the programs built in DIR (nothing is built);
#                  without it the benchmark targets are built into
#                  ./build with KV_BUILD_JOBS jobs (default 3)
#   --only REGEX   only the rows whose path matches (grep -E, any case)
#   --runs N       runs per row
#   --engines      afterwards also our engine benchmarks that have no peer
#                  (crypto primitives, terminal output), medians of three
#                  repetitions, to compare two builds (--build) by hand
# Details (every run's figures, CPU per MB, typing latency) follow the
# table; the programs' own output is kept in the work folder it names.
# The SFTP rows keep their files on tmpfs (/dev/shm).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
build_given=0
quick=0
only=.
runs=3
engines=0
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; runs=1 ;;
    --build) build=$(cd "$2" && pwd); build_given=1; shift ;;
    --only) only=$2; shift ;;
    --runs) runs=$2; shift ;;
    --engines) engines=1 ;;
    *) sed -n '2,/^set -e/{/^set -e/!p}' "$0"; exit 2 ;;
  esac
  shift
done

mb=200; flood_mb=20; lines=100000; keys=20; logins=20; tree_files=2000; tree_label=2,000
if [ "$quick" = 1 ]; then mb=20; flood_mb=2; lines=10000; keys=3; logins=3; tree_files=200; tree_label=200; fi

# Rows: path | program (below the build folder) | environment | our
# benchmark | the peer's benchmark | measure | goal (ours/peer at most).
# The measure is "time" (the benchmark's time) or a counter's name.  The
# SSH1 forward rows need kv_ssh1_server and kv_connect_driver --ssh1-stdio;
# their goals are at least 0.8 of openssl speed's rate (time at most 1.25)
# and at least 0.95 of our bare three-chain 3DES (time at most 1.053).
rows=$(cat <<EOF
SSH2 download aes128-cbc+hmac-sha1, $mb MB to /dev/null|tests/qsh32/ssh2/bench/qsh32_ssh2_bulk_bench|KV_BENCH_MB=$mb|BM_OurClient/aes128_cbc_down/|BM_OpenSsh/aes128_cbc_down/|time|1.1
SSH2 upload aes128-cbc+hmac-sha1, $mb MB from a file|tests/qsh32/ssh2/bench/qsh32_ssh2_bulk_bench|KV_BENCH_MB=$mb|BM_OurClient/aes128_cbc_up/|BM_OpenSsh/aes128_cbc_up/|time|1.1
SSH2 download 3des-cbc+hmac-sha1, $mb MB|tests/qsh32/ssh2/bench/qsh32_ssh2_bulk_bench|KV_BENCH_MB=$mb|BM_OurClient/3des_cbc_down/|BM_OpenSsh/3des_cbc_down/|time|1.1
SSH2 upload 3des-cbc+hmac-sha1, $mb MB|tests/qsh32/ssh2/bench/qsh32_ssh2_bulk_bench|KV_BENCH_MB=$mb|BM_OurClient/3des_cbc_up/|BM_OpenSsh/3des_cbc_up/|time|1.1
SSH2 download aes128-cbc, $mb MB into a pipe|tests/qsh32/ssh2/bench/qsh32_ssh2_bulk_bench|KV_BENCH_MB=$mb|BM_OurClient/aes128_cbc_down_pipe/|BM_OpenSsh/aes128_cbc_down_pipe/|time|1.1
SSH2 download aes128-cbc+hmac-sha1, $mb MB to /dev/null, client CPU per MB|tests/qsh32/ssh2/bench/qsh32_ssh2_bulk_bench|KV_BENCH_MB=$mb|BM_OurClient/aes128_cbc_down/|BM_OpenSsh/aes128_cbc_down/|cpu_ms_per_MB|1.2
local forward aes128-cbc, $mb MB (ssh -N -L)|tests/client/session/bench/client_session_tunnel_bench|KV_BENCH_MB=$mb|BM_OurTunnel/|BM_OpenSshTunnel/|time|1.1
SFTP download $mb MB, 32 KiB x 10 both|tests/qsh32/sftp/bench/qsh32_sftp_transfer_bench|KV_BENCH_MB=$mb TMPDIR=/dev/shm|BM_OurClientDownload/size:32768/depth:10/|BM_OpenSshSftpDownload/size:32768/depth:10/|time|1.1
SFTP upload $mb MB, 32 KiB x 10 both|tests/qsh32/sftp/bench/qsh32_sftp_transfer_bench|KV_BENCH_MB=$mb TMPDIR=/dev/shm|BM_OurClientUpload/size:32768/depth:10/|BM_OpenSshSftpUpload/size:32768/depth:10/|time|1.1
SFTP download $mb MB, sftp's choice (255 KiB x 64) both|tests/qsh32/sftp/bench/qsh32_sftp_transfer_bench|KV_BENCH_MB=$mb TMPDIR=/dev/shm|BM_OurClientDownload/size:261120/depth:64/|BM_OpenSshSftpDownload/size:0/depth:0/|time|1.1
SFTP upload $mb MB, sftp's choice (255 KiB x 64) both|tests/qsh32/sftp/bench/qsh32_sftp_transfer_bench|KV_BENCH_MB=$mb TMPDIR=/dev/shm|BM_OurClientUpload/size:261120/depth:64/|BM_OpenSshSftpUpload/size:0/depth:0/|time|1.1
file copy download $mb MB, 32 KiB x 10 both (sftp -B 32768 -R 10)|tests/client/filecopy/bench/client_filecopy_copy_bench|KV_BENCH_MB=$mb|BM_OurCopy/down_32k_x10/|BM_OpenSshSftp/down_32k_x10/|time|1.11
file copy upload $mb MB, 32 KiB x 10 both (sftp -B 32768 -R 10)|tests/client/filecopy/bench/client_filecopy_copy_bench|KV_BENCH_MB=$mb|BM_OurCopy/up_32k_x10/|BM_OpenSshSftp/up_32k_x10/|time|1.11
file copy download $mb MB, each at its best (ours 64 KiB x 16, sftp's own choice)|tests/client/filecopy/bench/client_filecopy_copy_bench|KV_BENCH_MB=$mb|BM_OurCopy/down_best/|BM_OpenSshSftp/down_best/|time|-
file copy upload $mb MB, each at its best (ours 64 KiB x 16, sftp's own choice)|tests/client/filecopy/bench/client_filecopy_copy_bench|KV_BENCH_MB=$mb|BM_OurCopy/up_best/|BM_OpenSshSftp/up_best/|time|-
file copy, tree of $tree_label × 4 KiB, up and down, each at its defaults: up (sftp -b put -r)|tests/client/filecopy/bench/client_filecopy_copy_bench|KV_BENCH_MB=1 KV_BENCH_FILES=$tree_files|BM_OurCopy/tree_up/|BM_OpenSshSftp/tree_up/|time|1.0
file copy, tree of $tree_label × 4 KiB, up and down, each at its defaults: down (sftp -b get -r)|tests/client/filecopy/bench/client_filecopy_copy_bench|KV_BENCH_MB=1 KV_BENCH_FILES=$tree_files|BM_OurCopy/tree_down/|BM_OpenSshSftp/tree_down/|time|1.1
SSH1 local forward 3des down, $mb MB (server role in its own process) vs openssl speed des-ede3|tests/client/ssh1/bench/client_ssh1_forward_bench|KV_BENCH_MB=$mb|BM_Ssh1Forward/3des_down/|BM_OpenSslSpeed/des_ede3/|time|1.25
SSH1 local forward 3des up, $mb MB (server role in its own process) vs openssl speed des-ede3|tests/client/ssh1/bench/client_ssh1_forward_bench|KV_BENCH_MB=$mb|BM_Ssh1Forward/3des_up/|BM_OpenSslSpeed/des_ede3/|time|1.25
SSH1 local forward 3des down, $mb MB vs our three-chain 3DES alone (8 KiB in place)|tests/client/ssh1/bench/client_ssh1_forward_bench|KV_BENCH_MB=$mb|BM_Ssh1Forward/3des_down/|BM_Ssh1InnerCbc/3des/|time|1.053
SSH1 local forward 3des up, $mb MB vs our three-chain 3DES alone (8 KiB in place)|tests/client/ssh1/bench/client_ssh1_forward_bench|KV_BENCH_MB=$mb|BM_Ssh1Forward/3des_up/|BM_Ssh1InnerCbc/3des/|time|1.053
SSH1 three-chain 3DES alone, $mb MB in 8 KiB in place vs openssl speed des-ede3|tests/client/ssh1/bench/client_ssh1_forward_bench|KV_BENCH_MB=$mb|BM_Ssh1InnerCbc/3des/|BM_OpenSslSpeed/des_ede3/|time|-
terminal window, $flood_mb MB flood to the screen (xterm -e ssh)|tests/client/terminal/bench/client_terminal_flood_bench|KV_BENCH_MB=$flood_mb|BM_OurTerminal|BM_XtermOpenSsh|time|1.0
terminal window, $lines lines until drawn (xterm -e ssh)|tests/client/terminal/bench/client_terminal_flood_bench|KV_BENCH_LINES=$lines|BM_OurTerminal|BM_XtermOpenSsh|time|1.0
terminal window, key press to echo drawn, median ms of 25 (xterm -e ssh)|tests/client/terminal/bench/client_terminal_typing_bench||BM_OurTyping|BM_XtermTyping|key_p50_ms|-
connect to authenticated, key login (ssh ... true)|tests/qsh32/ssh2/bench/qsh32_ssh2_bulk_bench|KV_BENCH_MB=1|BM_OurClient/connect_only/|BM_OpenSsh/connect_true/|time|1.1
connect, key login and run true (ssh ... true)|tests/qsh32/ssh2/bench/qsh32_ssh2_bulk_bench|KV_BENCH_MB=1|BM_OurClient/connect_true/|BM_OpenSsh/connect_true/|time|1.1
resident memory idle after login, MiB, scrollback 30000 (xterm -sl 30000 + ssh)|tests/client/session/bench/client_session_memory_bench|KV_BENCH_LINES=$lines|BM_OurClientMemory/|BM_XtermSshMemory/|rss_idle_MiB|-
resident memory after $lines lines, MiB, scrollback 30000 (xterm + ssh)|tests/client/session/bench/client_session_memory_bench|KV_BENCH_LINES=$lines|BM_OurClientMemory/|BM_XtermSshMemory/|rss_lines_MiB|-
key generation RSA 3072 through the wizard's worker, median of $keys (openssl genpkey)|tests/client/keys/bench/client_keys_keygen_bench|KV_BENCH_KEYS=$keys|BM_OurKeygen|BM_OpenSslGenpkey|time|1.2
key generation RSA 3072 through the wizard's worker, median of $keys (ssh-keygen -t rsa -b 3072)|tests/client/keys/bench/client_keys_keygen_bench|KV_BENCH_KEYS=$keys|BM_OurKeygen|BM_SshKeygen|time|-
login with an on-token RSA key, PIN asked, run true, median of $logins (ssh -I module, PIN through SSH_ASKPASS)|tests/client/session/bench/client_session_token_login_bench|KV_BENCH_LOGINS=$logins|BM_OurTokenLogin|BM_OpenSshTokenLogin|time|1.5
host certificate check, chain of two, CRL of 10,000 entries (X509_verify_cert on the same store and checks; openssl verify -crl_check in the details)|tests/client/session/bench/client_session_pkicheck_bench||BM_PkiCheck|BM_X509VerifyCert/leaf_crl_only|time|1.5
host certificate check, chain of two, CRL of 10,000 entries (X509_verify_cert checking CRLs of the whole chain)|tests/client/session/bench/client_session_pkicheck_bench||BM_PkiCheck|BM_X509VerifyCert/whole_chain|time|-
token signature RSA 2048 through the pkcs11 provider's worker, median of 20 (bare C_Sign loop, SoftHSM2)|tests/qsh32/crypto/bench/qsh32_crypto_pkcs11_sign_bench|KV_BENCH_ITERATIONS=20|BM_ProviderSign|BM_DirectCSign|time|1.2
EOF
)
rows=$(grep -iE -- "^[^|]*($only)" <<<"$rows" || true)
[ -n "$rows" ] || { echo "no row matches $only"; exit 2; }

if [ "$build_given" = 0 ]; then
  targets=$(cut -d'|' -f2 <<<"$rows" | sort -u | xargs -n1 basename | tr '\n' ' ')
  [ "$engines" = 1 ] && targets="$targets crypto_bench term_output_bench"
  echo "== building $targets"
  KV_BUILD_JOBS=${KV_BUILD_JOBS:-3} KV_BUILD_TARGETS="$targets kv_connect_driver kv_copy_driver tarnwick" \
    bash "$top/scripts/build.sh" "$build" >/dev/null
fi

work=$(mktemp -d /tmp/kvbench.XXXXXX)
# A private X server with a window manager, for the rows that need one.
. "$top/scripts/display.sh"
trap stop_displays EXIT
start_bench_display() {
  [ ${#display_pids[@]} -gt 0 ] && return 0
  start_display $((150 + RANDOM % 100))
  # The first client on a new display holds about 50 MiB more than every
  # later one: one unrecorded start takes that out of the figures.
  local warm=$build/tests/client/session/bench/client_session_memory_bench
  if [ -x "$warm" ]; then
    KV_BENCH_LINES=10 "$warm" --benchmark_filter=BM_OurClientMemory >/dev/null 2>&1 || true
  fi
}

# Every row's runs; a group (program, environment, benchmarks) that two
# rows share runs once.
declare -A done_groups
i=0
while IFS='|' read -r path program env ours peer measure goal; do
  i=$((i + 1))
  group="$program|$env|$ours|$peer"
  key=$(printf '%s' "$group" | md5sum | cut -c1-12)
  printf '%s|%s|%s|%s|%s|%s\n' "$path" "$key" "$ours" "$peer" "$measure" "$goal" >> "$work/rows"
  [ -n "${done_groups[$key]:-}" ] && continue
  done_groups[$key]=1
  case $program in
    */client/terminal/*|*memory*) start_bench_display ;;
  esac
  [ -x "$build/$program" ] || { echo "missing $build/$program" >&2; continue; }
  echo "== $path" >&2
  for run in $(seq "$runs"); do
    # shellcheck disable=SC2086
    env $env KV_BENCH_ITERATIONS=1 "$build/$program" \
      --benchmark_filter="^($ours|$peer)" \
      --benchmark_out="$work/$key-$run.json" --benchmark_out_format=json \
      >> "$work/$key.log" 2>&1 || true
  done
done <<<"$rows"

python3 - "$work" "$runs" <<'EOF'
import glob, json, os, statistics, sys

work, runs = sys.argv[1], int(sys.argv[2])

def results(key):
    """name prefix -> list of benchmark records over the runs."""
    out = []
    for path in sorted(glob.glob(os.path.join(work, key + "-*.json"))):
        try:
            out += json.load(open(path))["benchmarks"]
        except (ValueError, KeyError, OSError):
            pass
    return out

def seconds(b):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    return b["real_time"] * scale

def pick(records, prefix, measure):
    values, errors = [], []
    for b in records:
        if not b["name"].startswith(prefix):
            continue
        if b.get("error_occurred"):
            errors.append(b.get("error_message", "error").splitlines()[0][:100])
        elif measure == "time":
            values.append(seconds(b))
        elif measure in b:
            values.append(float(b[measure]))
    return values, errors

def show(values, measure, records, prefix):
    if not values:
        return "-"
    m = statistics.median(values)
    if measure != "time":
        return "%.1f" % m
    text = "%.3f s" % m if m < 10 else "%.1f s" % m
    rates = [b["bytes_per_second"] for b in records
             if b["name"].startswith(prefix) and b.get("bytes_per_second") and not b.get("error_occurred")]
    if rates:
        text += " (%.0f MB/s)" % (statistics.median(rates) / 1e6)
    return text

table, details = [], []
for line in open(os.path.join(work, "rows")):
    path, key, ours, peer, measure, goal = line.rstrip("\n").split("|")
    records = results(key)
    ov, oe = pick(records, ours, measure)
    pv, pe = pick(records, peer, measure)
    ratio = "-"
    verdict = ""
    if ov and pv and statistics.median(pv) > 0:
        r = statistics.median(ov) / statistics.median(pv)
        ratio = "%.2f" % r
        if goal != "-":
            verdict = " met" if r <= float(goal) else " NOT met"
    goal_text = ("<= " + goal + verdict) if goal != "-" else "report"
    table.append((path, show(ov, measure, records, ours), show(pv, measure, records, peer), ratio, goal_text))
    def runs_text(values):
        return " ".join(("%.3f" % v) for v in values) or "-"
    details.append("%s\n    ours: %s   peer: %s%s" % (
        path, runs_text(ov), runs_text(pv),
        "".join("\n    error: " + e for e in oe + pe)))
    for who, prefix in (("ours", ours), ("peer", peer)):
        extra = {}
        for b in records:
            if b["name"].startswith(prefix) and not b.get("error_occurred"):
                for k in ("cpu_ms_per_MB", "cpu_ms", "client_cpu_ms", "server_cpu_ms",
                          "MB_per_s", "typed_p50_ms", "typed_p90_ms",
                          "typed_max_ms", "typed_lost", "caught_up_ms", "pss_idle_MiB",
                          "pss_lines_MiB", "key_p90_ms", "key_lost"):
                    if k in b:
                        extra.setdefault(k, []).append(float(b[k]))
        if extra:
            details[-1] += "\n    %s: %s" % (who, ", ".join(
                "%s %.1f" % (k, statistics.median(v)) for k, v in sorted(extra.items())))

head = ("path", "ours", "peer", "ours/peer", "goal")
widths = [max(len(r[i]) for r in table + [head]) for i in range(5)]
def row(r):
    return "| " + " | ".join(r[i].ljust(widths[i]) for i in range(5)) + " |"
print(row(head))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in table:
    print(row(r))
print()
print("median of %d alternating run(s) each; ours/peer is time (or MiB) ours over peer" % runs)
print()
print("\n".join(details))
print()
print("programs' output: " + work)
EOF

if [ "$engines" = 1 ]; then
  echo
  echo "engine benchmarks (median of 3 repetitions):"
  for program in tests/qsh32/crypto/bench/crypto_bench tests/qsh32/term/bench/term_output_bench; do
    [ -x "$build/$program" ] || { echo "missing $build/$program"; continue; }
    "$build/$program" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
      --benchmark_min_time=1 2>/dev/null | grep -E '_median ' || true
  done
fi

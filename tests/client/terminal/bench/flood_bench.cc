// The terminal under a flood of output (a Google Benchmark program, not a
// test): the remote shell runs `cat` of a 20 MB text file (lines of 79
// characters, the last one "zz end of the flood zz") and then creates a
// marker file.  Our client (started in process from its command line, key
// login, its terminal window on the display) and xterm running OpenSSH's
// `ssh` (key login, the cipher and MAC our client negotiated) run it
// against the same sshd on the same display, 80x24 both.  Logins are not
// counted: the remote command first says it is ready and then waits for a
// go file.  Every round has its own marker files (a round number over the
// whole run, so repetitions never see an earlier round's markers).
//
// Time: ours from go until our view has drawn the flood's last line (and
// the remote marker exists); xterm's from go until the marker exists
// (xterm may still be drawing then: the comparison favours xterm).
//
// Typing: while our flood runs, a short word and Return are typed into the
// view every 50 ms; the remote shell reads them (`read`, beside the `cat`
// in the background) and writes down when each arrived.  typed_p50_ms,
// typed_p90_ms and typed_max_ms are the times from the keystroke to the
// host's `read` over all rounds; typed_lost the words that never arrived.
// caught_up_ms: from go until the screen shows the answer to a command
// typed after the flood (the terminal is idle again).
//
// One command (after building the target client_terminal_flood_bench):
//   DISPLAY=:55 BUILD/tests/client/terminal/bench/client_terminal_flood_bench
// It needs an X display and xterm; KV_BENCH_MB=5 floods 5 MB instead,
// KV_BENCH_LINES=100000 that many lines (80 bytes each) instead, and
// KV_BENCH_ITERATIONS=1 runs one round of each instead of two.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/clientconn_wx.h"
#include "client/shell/convertkeys.h"
#include "client/terminal/frameterminal_wx.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshprofile.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using Clock = std::chrono::steady_clock;

// The flood's last line: drawn, it says our screen has shown the end.
constexpr char kLastLine[] = "zz end of the flood zz";
// OpenSSH's ssh is given what our client negotiated (until our client has
// run in this process: its defaults).
std::string g_cipher = "aes128-ctr";
std::string g_mac = "hmac-md5";
// A word is typed this often during our flood.
constexpr int kTypeEveryMs = 50;

uint64_t FloodBytes() {
  if (const char* lines = getenv("KV_BENCH_LINES"))
    return static_cast<uint64_t>(atoll(lines)) * 80;
  const char* mb = getenv("KV_BENCH_MB");
  return static_cast<uint64_t>(mb ? atoi(mb) : 20) * 1000 * 1000;
}

// Rounds are numbered over the whole run, so that no round (of any
// benchmark or repetition) sees the marker files of an earlier one.
int NextRound() {
  static int round = 0;
  return ++round;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Touch(const std::string& path) {
  std::ofstream out(path);
}

// Lines of 79 characters (lower case, digits, blanks) and a newline; the
// last line is kLastLine.
bool WriteFloodFile(const std::string& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789 ";
  for (uint64_t line = 0; block.size() < (1u << 20); ++line) {
    char head[16];
    snprintf(head, sizeof head, "%08llu ", static_cast<unsigned long long>(line));
    std::string text = head;
    while (text.size() < 79) text += letters[(text.size() * 7 + line) % (sizeof letters - 1)];
    block += text + "\n";
  }
  const std::string last = std::string("\n") + kLastLine + "\n";
  const uint64_t body = bytes > last.size() ? bytes - last.size() : 0;
  for (uint64_t written = 0; written < body;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), body - written));
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  out << last;
  return static_cast<bool>(out);
}

std::string Marker(const std::string& dir, const char* name, const std::string& tag) {
  return dir + "/" + name + "-" + tag;
}

// The shell line the remote account runs: says it is ready, waits for the
// go file, floods and marks the end.
std::string FloodCommand(const std::string& dir, const std::string& tag) {
  return "touch " + Marker(dir, "ready", tag) + "; while [ ! -e " + Marker(dir, "go", tag) +
         " ]; do sleep 0.01; done; cat " + dir + "/flood.txt; touch " + Marker(dir, "done", tag);
}

// The same with the keyboard read meanwhile: the flood runs in the
// background ("flooded" marks its end) while the shell reads typed lines
// and writes each with the time it arrived ("typed"), until the line
// "end"; "done" marks that both are over.
std::string TypedFloodCommand(const std::string& dir, const std::string& tag) {
  return "touch " + Marker(dir, "ready", tag) + "; while [ ! -e " + Marker(dir, "go", tag) +
         " ]; do sleep 0.01; done; (cat " + dir + "/flood.txt; touch " +
         Marker(dir, "flooded", tag) + ") & while read -r w; do echo " +
         "\"${EPOCHREALTIME:-$(date +%s.%N)} $w\" >> " + Marker(dir, "typed", tag) +
         "; [ \"$w\" = end ] && break; done; wait; touch " + Marker(dir, "done", tag);
}

void RemoveMarkers(const std::string& dir, const std::string& tag) {
  for (const char* name : {"ready", "go", "flooded", "typed", "done"})
    unlink(Marker(dir, name, tag).c_str());
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When each typed word reached the host: "<seconds> k<index>" lines.
std::vector<double> ArrivalTimes(const std::string& path, size_t words) {
  std::vector<double> at(words, -1);
  std::ifstream in(path);
  std::string when, word;
  while (in >> when >> word) {
    std::replace(when.begin(), when.end(), ',', '.');  // a locale's decimal comma
    if (word.size() < 2 || word[0] != 'k') continue;
    size_t i = static_cast<size_t>(atol(word.c_str() + 1));
    if (i < words) at[i] = strtod(when.c_str(), nullptr);
  }
  return at;
}

// The sshd (both clients' keys accepted), the flood file in a folder the
// test account can write, and the users' folders; made once per run.
struct Peer {
  kvtest::TempDir home;
  std::string flood_dir;
  std::string openssh_key;
  std::unique_ptr<kvtest::TestSshd> sshd;
  bool ok = false;
  std::string why;

  Peer() {
    // No capital letters in the path: the command line stays on screen.
    const std::string name = "/tmp/kvflood-" + std::to_string(getpid());
    if (mkdir(name.c_str(), 0700) != 0) {
      why = "no scratch folder";
      return;
    }
    flood_dir = name;
    chmod(flood_dir.c_str(), 0777);
    if (!WriteFloodFile(flood_dir + "/flood.txt", FloodBytes())) {
      why = "cannot write the flood file";
      return;
    }
    chmod((flood_dir + "/flood.txt").c_str(), 0644);
    openssh_key = home.file("id_openssh");
    kvtest::CommandResult gen = kvtest::RunCommand(
        {"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", openssh_key});
    if (gen.status != 0) {
      why = gen.output;
      return;
    }
    sshd = std::make_unique<kvtest::TestSshd>();
    sshd->AuthorizeKey(kvtest::ReadTextFile(openssh_key + ".pub"));
    sshd->AuthorizeKey(OurPublicLine());
    if (!sshd->Start()) {
      why = sshd->log();
      return;
    }
    ok = true;
  }
  ~Peer() {
    if (!flood_dir.empty()) kvtest::RunCommand({"rm", "-rf", flood_dir});
  }

  static std::string OurPublicLine() {
    std::string blob = pubkeytest::BlobOf(cryptotest::SharedRsaKey());
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(blob.data()), blob.size());
    std::string line = std::string("ssh-rsa ") + b64 + " flood";
    g_free(b64);
    return line;
  }
};

Peer& ThePeer() {
  static Peer peer;
  return peer;
}

// Runs the window system's and the library's events until done() holds or
// ms have passed.  Unlike the tests' pump it does not sleep between
// rounds: it waits in the main loop as the application does, woken every
// few milliseconds to look at done().
bool Pump(const std::function<bool()>& done, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  guint tick = g_timeout_add(2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = false;
  for (;;) {
    if (done()) {
      held = true;
      break;
    }
    if (Clock::now() > deadline) break;
    wxTheApp->Yield(true);
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return held;
}

bool StartWx() {
  static bool started = [] {
    static char name[] = "tarnwick_flood_bench";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return false;
    wxTheApp->CallOnInit();
    return true;
  }();
  return started;
}

CMainFrame* MakeTerminalFrame(const wxPoint& pos, const wxSize& size, bool default_size) {
  auto* frame = new CFrameTerminal();
  if (!frame->Create(nullptr, kTitleBaseTerminal, pos, size, default_size)) {
    frame->Destroy();
    return nullptr;
  }
  return frame;
}

// The user with our key (no passphrase), a seed file and no splash.
bool PrepareOurUser(const Peer& peer) {
  setenv("HOME", peer.home.path().c_str(), 1);
  setenv("SSHUSERDIR", peer.home.file("user").c_str(), 1);
  setenv("XDG_CONFIG_HOME", peer.home.file("config").c_str(), 1);
  std::string user_dir = peer.home.file("user");
  if (!Exists(user_dir)) {
    if (mkdir(user_dir.c_str(), 0700) != 0 || mkdir((user_dir + "/UserKeys").c_str(), 0700) != 0)
      return false;
    SshUser user = ssh_user_initialize(nullptr, false);
    pubkeytest::WriteKeyPair(user, user_dir + "/UserKeys/id_rsa", cryptotest::SharedRsaKey(),
                             nullptr, "flood");
    ssh_user_free(user, false);
    kvtest::WriteTextFile(user_dir + "/RandomSeed", std::string(256, 'x'), 0600);
  }
  return ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER,
                           "Software\\Kelvarin\\Kelvarin SSH Client\\", 1) &&
         ProfileSetBool("Settings", "ShowSplash", false);
}

void PasteInto(CSshTermEmulView* view, const std::string& text) {
  if (!wxTheClipboard->Open()) return;
  wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.c_str())));
  wxTheClipboard->Close();
  view->OnEditPaste();
}

bool ScreenHolds(CSshTermEmulView* view, const std::string& text) {
  for (int row = 0; row < view->GetRows(); ++row)
    if (view->ReadScreenRow(row).find(text) != std::string::npos) return true;
  return false;
}

// Our client's terminal from login to exit.
class OurClient {
 public:
  explicit OurClient(const Peer& peer) {
    boxes_.answer = IDYES;  // the host-key question: save the key
    if (!PrepareOurUser(peer)) {
      why_ = "cannot prepare the user";
      return;
    }
    CSshClientApp& app = CSshClientApp::Get();
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, MakeTerminalFrame);
    app.connection().SetFactory([] { return std::make_unique<SshClientConnection>(); });
    app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
    std::string port = std::to_string(peer.sshd->port());
    std::string user = kvtest::TestUser();
    char* argv[] = {const_cast<char*>("tarnwick"), const_cast<char*>("-h"),
                    const_cast<char*>("127.0.0.1"), const_cast<char*>("-p"),
                    const_cast<char*>(port.c_str()), const_cast<char*>("-u"),
                    const_cast<char*>(user.c_str()), nullptr};
    if (!app.InitInstance(7, argv) || FrameList().size() != 1) {
      why_ = "the application did not start";
      return;
    }
    started_ = true;
    frame_ = dynamic_cast<CFrameTerminal*>(FrameList().front());
    if (!frame_) {
      why_ = "no terminal frame";
      return;
    }
    GetGlobalSettings()->SetString(setting::kAuthMethods, "publickey");
    if (!Pump([&] { return app.connection().sessions_open(); }, 20000)) {
      why_ = "no session: " + peer.sshd->log();
      return;
    }
    view_ = frame_->GetView();
    if (!Pump([&] { return view_->GetChannel() != 0; }, 10000)) {
      why_ = "no shell channel";
      view_ = nullptr;
      return;
    }
    view_->SetDrawObserver([this](int, int, const wxString& text, unsigned int) {
      if (!last_line_drawn_ && text.Find(kLastLine) != wxNOT_FOUND) last_line_drawn_ = true;
    });
  }
  ~OurClient() {
    if (view_) view_->SetDrawObserver(nullptr);
    if (!started_) return;
    CSshClientApp& app = CSshClientApp::Get();
    boxes_.answer = IDOK;  // exit with the connection open: confirm
    app.OnExit();
    Pump([] { return FrameList().empty(); }, 10000);
    app.ExitInstance();
  }
  OurClient(const OurClient&) = delete;
  OurClient& operator=(const OurClient&) = delete;

  CSshTermEmulView* view() const { return view_; }
  const std::string& why() const { return why_; }
  std::string algorithms() const {
    return frame_ ? std::string(frame_->GetStatusPaneText(1).utf8_str()) : std::string();
  }

  // Forgets that the flood's last line was drawn (a new round).
  void ExpectLastLine() { last_line_drawn_ = false; }
  bool LastLineDrawn() const { return last_line_drawn_; }
  void Type(const std::string& line) {
    for (char c : line) view_->HandleChar(static_cast<unsigned char>(c), false, false);
    view_->HandleChar('\r', false, false);
  }

 private:
  kvtest::RecordingMessageBoxes boxes_;
  CFrameTerminal* frame_ = nullptr;
  CSshTermEmulView* view_ = nullptr;
  bool started_ = false;
  bool last_line_drawn_ = false;
  std::string why_;
};

// Takes the cipher and MAC from our status pane ("SSH2 - cipher - mac -
// compression") for OpenSSH's ssh.
void NoteAlgorithms(const std::string& pane) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= pane.size();) {
    size_t next = pane.find(" - ", at);
    parts.push_back(pane.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 3;
  }
  if (parts.size() < 3 || parts[1].empty() || parts[2].empty()) return;
  g_cipher = parts[1];
  g_mac = parts[2];
}

Peer* PeerOrSkip(benchmark::State& state) {
  signal(SIGPIPE, SIG_IGN);
  if (!getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY");
    return nullptr;
  }
  Peer& peer = ThePeer();
  if (!peer.ok) {
    state.SkipWithError(peer.why.c_str());
    return nullptr;
  }
  return &peer;
}

void Finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FloodBytes()));
}

void BM_OurTerminal(benchmark::State& state) {
  Peer* peer = PeerOrSkip(state);
  if (!peer) return;
  if (!StartWx()) {
    state.SkipWithError("wx did not start on the display");
    return;
  }
  OurClient client(*peer);
  CSshTermEmulView* view = client.view();
  if (!view) {
    state.SkipWithError(client.why().c_str());
    return;
  }
  state.SetLabel(client.algorithms() + ", " + std::to_string(view->GetColumns()) + "x" +
                 std::to_string(view->GetRows()));
  NoteAlgorithms(client.algorithms());
  const std::string& dir = peer->flood_dir;
  double caught_up_ms = 0;
  std::vector<double> latencies;
  int lost = 0;
  for (auto _ : state) {
    const int round = NextRound();
    const std::string tag = "our" + std::to_string(round);
    RemoveMarkers(dir, tag);
    PasteInto(view, TypedFloodCommand(dir, tag) + "\n");
    if (!Pump([&] { return Exists(Marker(dir, "ready", tag)); }, 20000)) {
      state.SkipWithError("the remote command did not start");
      break;
    }
    client.ExpectLastLine();
    Touch(Marker(dir, "go", tag));
    const Clock::time_point go = Clock::now();
    // A word every kTypeEveryMs while the flood runs, its time noted.
    std::vector<double> typed_at;
    Clock::time_point next_word = go + std::chrono::milliseconds(kTypeEveryMs);
    bool flooded = false;
    double drawn_ms = -1;
    bool finished = Pump(
        [&] {
          if (drawn_ms < 0 && client.LastLineDrawn()) drawn_ms = MsSince(go);
          flooded = flooded || Exists(Marker(dir, "flooded", tag));
          if (!flooded && Clock::now() >= next_word) {
            typed_at.push_back(WallSeconds());
            client.Type("k" + std::to_string(typed_at.size() - 1));
            next_word += std::chrono::milliseconds(kTypeEveryMs);
          }
          return flooded && drawn_ms >= 0;
        },
        600000);
    if (!finished) {
      state.SkipWithError("the flood did not end or its last line was never drawn");
      break;
    }
    state.SetIterationTime(drawn_ms / 1000.0);
    client.Type("end");
    if (!Pump([&] { return Exists(Marker(dir, "done", tag)); }, 20000)) {
      state.SkipWithError("the shell did not read the typed lines");
      break;
    }
    std::vector<double> arrived = ArrivalTimes(Marker(dir, "typed", tag), typed_at.size());
    for (size_t i = 0; i < typed_at.size(); ++i) {
      if (arrived[i] < 0) ++lost;
      else latencies.push_back(1000.0 * (arrived[i] - typed_at[i]));
    }
    // The shell answers a command typed after the flood: the terminal is
    // idle again.
    const std::string settled = "settled-" + std::to_string(round);
    PasteInto(view, "echo settled-$((" + std::to_string(round) + "+0))\n");
    if (!Pump([&] { return ScreenHolds(view, settled); }, 600000)) {
      state.SkipWithError("the screen did not catch up");
      break;
    }
    caught_up_ms += MsSince(go);
  }
  using benchmark::Counter;
  state.counters["typed_p50_ms"] = kvtest::Percentile(latencies, 0.5);
  state.counters["typed_p90_ms"] = kvtest::Percentile(latencies, 0.9);
  state.counters["typed_max_ms"] = kvtest::Percentile(latencies, 1.0);
  state.counters["typed_words"] = static_cast<double>(latencies.size()) + lost;
  state.counters["typed_lost"] = lost;
  state.counters["caught_up_ms"] = Counter(caught_up_ms, Counter::kAvgIterations);
  Finish(state);
}

// A child process by its id: killed when the object goes, should it still run.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      FILE* null = freopen("/dev/null", "w", stdout);
      (void)null;
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !Wait(5000)) {
      kill(pid_, SIGTERM);
      if (!Wait(5000)) kill(pid_, SIGKILL);
      Wait(5000);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Whether it has ended (and been reaped) within ms.
  bool Wait(int ms) {
    if (pid_ <= 0) return true;
    for (int waited = 0; waited <= ms; waited += 10) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      usleep(10000);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

void BM_XtermOpenSsh(benchmark::State& state) {
  Peer* peer = PeerOrSkip(state);
  if (!peer) return;
  if (access("/usr/bin/xterm", X_OK) != 0) {
    state.SkipWithError("xterm is not installed");
    return;
  }
  state.SetLabel("xterm 80x24, " + g_cipher + " " + g_mac);
  const std::string& dir = peer->flood_dir;
  for (auto _ : state) {
    const std::string tag = "xterm" + std::to_string(NextRound());
    RemoveMarkers(dir, tag);
    Child xterm({"xterm", "-geometry", "80x24", "-e", "ssh", "-F", "/dev/null", "-t", "-c",
                 g_cipher, "-m", g_mac, "-o", "Compression=no", "-i", peer->openssh_key, "-o",
                 "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
                 "UserKnownHostsFile=" + peer->sshd->KnownHostsFile(), "-o",
                 "StrictHostKeyChecking=yes", "-p", std::to_string(peer->sshd->port()),
                 kvtest::TestUser() + "@127.0.0.1", FloodCommand(dir, tag)});
    bool ready = false;
    for (int i = 0; i < 3000 && !ready; ++i) {
      ready = Exists(dir + "/ready-" + tag);
      if (!ready) usleep(10000);
    }
    if (!ready) {
      state.SkipWithError("xterm with ssh did not log in");
      break;
    }
    Touch(dir + "/go-" + tag);
    const Clock::time_point go = Clock::now();
    bool finished = false;
    while (!finished && MsSince(go) < 600000) {
      finished = Exists(dir + "/done-" + tag);
      if (!finished) usleep(1000);
    }
    state.SetIterationTime(MsSince(go) / 1000.0);
    if (!finished) {
      state.SkipWithError("the flood did not end");
      break;
    }
    xterm.Wait(30000);  // ssh ends with the command, xterm with it
  }
  Finish(state);
}

// Rounds of each: two, or KV_BENCH_ITERATIONS.
int Rounds() {
  const char* n = getenv("KV_BENCH_ITERATIONS");
  return n && atoi(n) > 0 ? atoi(n) : 2;
}

BENCHMARK(BM_OurTerminal)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(Rounds());
BENCHMARK(BM_XtermOpenSsh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(Rounds());

}  // namespace

BENCHMARK_MAIN();

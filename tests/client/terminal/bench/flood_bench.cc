// The terminal under a flood of output (a Google Benchmark program, not a
// test): the remote shell runs `cat` of a 20 MB text file and then creates
// a marker file; the time is measured from the go signal to the marker.
// Our client (started in process from its command line, key login, its
// terminal window on the display) and xterm running OpenSSH's `ssh` (key
// login) run the same command against the same sshd on the same display,
// both in one run (ssh with our client's default algorithms).  Logins are
// not counted: the remote command first says it is ready and then waits
// for a go file.
//
// While our client's flood runs, a short line is typed into the view; the
// counters tell how long its echo took to show in our terminal (echo_ms,
// the mean over the rounds where it showed, -1 when it never did), in
// which share of the rounds it showed at all (echo_seen, 1 = all) and in
// which before the flood ended (echo_during_flood).
// caught_up_ms is the time from go until our screen has shown the end.
//
// One command (after building the target client_terminal_flood_bench):
//   DISPLAY=:55 BUILD/tests/client/terminal/bench/client_terminal_flood_bench
// It needs an X display and xterm; KV_BENCH_MB=5 floods 5 MB instead.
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
#include "client/terminal/frameterminal.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshprofile.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/client/shell/recording_backends.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using Clock = std::chrono::steady_clock;

// Typed during the flood, one word per round; the flood text and the
// command lines have no capital letters, so each capital of the round's
// word that shows in the terminal is its echo.
const char* const kEchoWords[] = {"QZXJ", "WKVY", "PRMB", "HDGF"};
// OpenSSH's ssh is given what our client negotiates by default.
constexpr char kCipher[] = "aes128-cbc";
constexpr char kMac[] = "hmac-sha1";

uint64_t FloodBytes() {
  const char* mb = getenv("KV_BENCH_MB");
  return static_cast<uint64_t>(mb ? atoi(mb) : 20) * 1000 * 1000;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Touch(const std::string& path) {
  std::ofstream out(path);
}

// Lines of 79 characters (lower case, digits, blanks) and a newline.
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
  for (uint64_t written = 0; written < bytes;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - written));
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  return static_cast<bool>(out);
}

// The shell line the remote account runs: says it is ready, waits for the
// go file, floods and marks the end.
std::string FloodCommand(const std::string& dir, const std::string& tag) {
  return "touch " + dir + "/ready-" + tag + "; while [ ! -e " + dir + "/go-" + tag +
         " ]; do sleep 0.01; done; cat " + dir + "/flood.txt; touch " + dir + "/done-" + tag;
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
    app.SetConnectionFactory([] { return std::make_unique<SshClientConnection>(); });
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
    if (!Pump([&] { return app.sessions_open(); }, 20000)) {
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
      for (size_t i = 0; i < word_.size(); ++i)
        if (!seen_[i] && text.Find(word_[i]) != wxNOT_FOUND) seen_[i] = true;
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

  void ExpectEcho(const std::string& word) {
    word_ = word;
    seen_.assign(word.size(), false);
    last_buffer_look_ = Clock::time_point();
  }
  // Every letter of the word's echo has been drawn, is on screen or has
  // passed through the screen into the buffer (a flood can scroll lines by
  // between two draws; the buffer is read at most every 20 ms).
  bool EchoSeen() {
    bool all = true;
    for (size_t i = 0; i < word_.size(); ++i) {
      if (!seen_[i] && ScreenHolds(view_, std::string(1, word_[i]))) seen_[i] = true;
      all = all && seen_[i];
    }
    if (all || Clock::now() - last_buffer_look_ < std::chrono::milliseconds(20)) return all;
    last_buffer_look_ = Clock::now();
    char* text = nullptr;
    size_t len = 0;
    if (!view_->ReadScrollbackText(&text, &len)) return false;
    std::string buffer(text, len);
    ssh_xfree(text);
    all = true;
    for (size_t i = 0; i < word_.size(); ++i) {
      if (!seen_[i] && buffer.find(word_[i]) != std::string::npos) seen_[i] = true;
      all = all && seen_[i];
    }
    return all;
  }

 private:
  kvtest::RecordingMessageBoxes boxes_;
  CFrameTerminal* frame_ = nullptr;
  CSshTermEmulView* view_ = nullptr;
  bool started_ = false;
  std::string word_;
  std::vector<bool> seen_;
  Clock::time_point last_buffer_look_;
  std::string why_;
};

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
  const std::string& dir = peer->flood_dir;
  double echo_ms = 0, echo_during = 0, caught_up_ms = 0;
  int echo_seen = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string tag = "our" + std::to_string(++round);
    PasteInto(view, FloodCommand(dir, tag) + "\n");
    if (!Pump([&] { return Exists(dir + "/ready-" + tag); }, 20000)) {
      state.SkipWithError("the remote command did not start");
      break;
    }
    const std::string word = kEchoWords[(round - 1) % 4];
    client.ExpectEcho(word);
    Touch(dir + "/go-" + tag);
    const Clock::time_point go = Clock::now();
    // Type once the flood is under way.
    Pump([] { return false; }, 300);
    for (char c : "true " + word) view->HandleChar(c, false, false);
    const Clock::time_point typed = Clock::now();
    view->HandleChar('\r', false, false);
    double echo = -1;
    bool finished = Pump(
        [&] {
          if (echo < 0 && client.EchoSeen()) echo = MsSince(typed);
          return Exists(dir + "/done-" + tag);
        },
        600000);
    const double flood_ms = MsSince(go);
    if (!finished) {
      state.SkipWithError("the flood did not end");
      break;
    }
    state.SetIterationTime(flood_ms / 1000.0);
    if (echo >= 0) echo_during += 1;
    // The rest of the flood reaches the screen; the shell then runs the
    // typed line and answers.
    const std::string settled = "settled-" + std::to_string(round);
    PasteInto(view, "echo settled-$((" + std::to_string(round) + "+0))\n");
    bool caught_up = Pump(
        [&] {
          if (echo < 0 && client.EchoSeen()) echo = MsSince(typed);
          return ScreenHolds(view, settled);
        },
        600000);
    if (!caught_up) {
      state.SkipWithError("the screen did not catch up");
      break;
    }
    caught_up_ms += MsSince(go);
    if (echo >= 0) {
      echo_ms += echo;
      ++echo_seen;
    }
  }
  using benchmark::Counter;
  state.counters["echo_ms"] = echo_seen ? echo_ms / echo_seen : -1;
  state.counters["echo_seen"] = Counter(echo_seen, Counter::kAvgIterations);
  state.counters["echo_during_flood"] = Counter(echo_during, Counter::kAvgIterations);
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
  state.SetLabel(std::string("xterm 80x24, ") + kCipher + " " + kMac);
  const std::string& dir = peer->flood_dir;
  int round = 0;
  for (auto _ : state) {
    const std::string tag = "xterm" + std::to_string(++round);
    Child xterm({"xterm", "-geometry", "80x24", "-e", "ssh", "-F", "/dev/null", "-t", "-c",
                 kCipher, "-m", kMac, "-o", "Compression=no", "-i", peer->openssh_key, "-o",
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

BENCHMARK(BM_OurTerminal)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_XtermOpenSsh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

// Transfer jobs in the real program's file-transfer window against the
// loopback sshd (the test account, OpenSSH's sftp-server): uploads and
// downloads of files and deep folders arrive byte-identical, names the
// wildcard expansion would read as patterns are copied as themselves, the
// overwrite question's answers, failures and a full disk, and the remote
// copies handed to the clipboard (read by xclip) and dragged to a GTK
// peer, which receive only complete copies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/filetransfer/filefolderdialog.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/localviewbar_wx.h"
#include "client/filetransfer/transferjob.h"
#include "client/filetransfer/transferjobrules.h"
#include "client/filetransfer/transferlist_wx.h"
#include "client/session/sshprotocolclient.h"
#include "platform/process.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"
#include "tests/fixtures/small_tmpfs.h"
#include "tests/fixtures/xdotool_drag.h"

namespace {

namespace fs = std::filesystem;
using filetransfertest::AccountFolder;
using filetransfertest::DoneRecord;
using filetransfertest::ModalDriver;
namespace input = filetransfertest::input;
using kvtest::PumpUntil;

// Names that the engine's wildcard expansion would read as patterns, with
// blanks and UTF-8.
const std::vector<std::string> kHostileNames = {"a|b",
                                                "a*b",
                                                "h#1",
                                                "x\\y",
                                                "with blank",
                                                "\xc3\x9cn\xc3\xaf"
                                                "c\xc3\xb6"
                                                "d\xc3\xa9"};
// Buttons of "Confirm File Overwrite" (its layout's ids; the dialog's
// header and the client's prompts name their result codes alike, so the
// test does not include both).
constexpr int kIdButtonYesToAll = 3;
constexpr int kIdButtonNo = 4;
constexpr int kIdButtonRename = 3194;

// Files the patterns above would also match, had they not been escaped.
const std::vector<std::string> kDecoys = {"a", "b", "ab", "aXb", "h1", "xy"};

std::string Sha256(const std::string& path) {
  kvtest::CommandResult r = kvtest::RunCommand({"sha256sum", "--", path});
  return r.status == 0 ? r.output.substr(0, 64) : "unreadable " + path;
}

// Relative path -> digest ("dir" for folders) of a whole tree.
std::map<std::string, std::string> TreeDigest(const std::string& root) {
  std::map<std::string, std::string> digest;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    digest[relative] = entry.is_directory() ? "dir" : Sha256(entry.path().string());
  }
  return digest;
}

void WriteRandomFile(const std::string& path, size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// xclip asks for the clipboard while this process keeps serving it.
std::string ReadClipboardUris() {
  std::atomic<bool> ended{false};
  kvtest::CommandResult result;
  std::thread reader([&] {
    result = kvtest::RunCommand({"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"},
                                {}, "", 60);
    ended = true;
  });
  PumpUntil([&] { return ended.load(); }, 70000);
  reader.join();
  return result.status == 0 ? result.output : std::string();
}

std::vector<std::string> UriLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string PathFromUri(const std::string& uri) {
  std::string path = uri.rfind("file://", 0) == 0 ? uri.substr(7) : uri;
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

// Each URI names a local copy of the remote file of the same place, under
// its name, with the same bytes.
void ExpectCompleteCopies(const std::vector<std::string>& remote_files,
                          const std::vector<std::string>& uris) {
  ASSERT_EQ(remote_files.size(), uris.size());
  for (size_t i = 0; i < uris.size(); ++i) {
    std::string copy = PathFromUri(uris[i]);
    EXPECT_EQ(fs::path(remote_files[i]).filename(), fs::path(copy).filename());
    EXPECT_EQ(Sha256(remote_files[i]), Sha256(copy)) << copy;
  }
}

class TransferJobWindow : public filetransfertest::FileTransferSuite {
 protected:
  void SetUp() override {
    remote_ = std::make_unique<AccountFolder>("kvftjob");
    ASSERT_FALSE(remote_->path().empty());
  }

  void Start(const std::string& cipher = std::string()) {
    filetransfertest::ProgramOptions options;
    options.keep_connection_open = true;
    if (cipher.empty()) {
      ASSERT_NO_FATAL_FAILURE(StartFileTransfer(options));
    } else {
      // The cipher is the client's choice: set before the connect.
      options.host_arguments = false;
      options.arguments = {"-f"};
      ASSERT_NO_FATAL_FAILURE(StartProgram(options));
      ft_ = filetransfertest::FileTransferFrames().front();
      Present(ft_);
      GetSettings()->SetBool(setting::kKeepConnectionOpen, true);
      GetSettings()->SetString(setting::kCiphers, cipher.c_str());
      CSshClientApp::Get().OnCommand(kCmdConnect);
      ASSERT_NO_FATAL_FAILURE(WaitForSessions());
      ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, filetransfertest::HomeOfTestUser()));
    }
    client_ = ft_->GetFileTree()->GetFileClient();
    ASSERT_NE(client_, nullptr);
    // Text files go as Unix text, unasked, unless a test says otherwise.
    GetSettings()->SetInt(setting::kFileTransferHostType, 0);
    MarkBoxesSeen();
  }

  // The window's Transfer list and its rows' texts.
  CTransferList* Rows() { return ft_->GetTransferList(); }
  std::string Cell(int row, int column) { return Rows()->GetCellText(row, column); }
  // Rows from `first` on, each "name:status text".
  std::vector<std::string> RowSummary(int first = 0) {
    std::vector<std::string> rows;
    for (int row = first; row < Rows()->GetRowCount(); ++row)
      rows.push_back(Cell(row, 1) + ":" + Cell(row, 5));
    return rows;
  }
  // A real double click on a row's name.
  void DoubleClickRow(int row) {
    CTransferList* list = Rows();
    wxRect rect = list->GetItemRect(list->RowToItem(row), list->GetColumn(1));
    wxPoint at =
        list->GetMainWindow()->ClientToScreen(wxPoint(rect.x + 10, rect.y + rect.height / 2));
    input::ClickScreen(at, 2);
  }

  // Waits for the job's end; the job may be gone afterwards.
  void WaitForDone(const DoneRecord& done, int ms = 60000) {
    ASSERT_TRUE(PumpUntil([&] { return done.calls > 0; }, ms))
        << "boxes: " << boxes_.shown.size() << "\n"
        << BoxTexts();
    input::Settle(50);
  }

  std::string BoxTexts() const {
    std::string texts;
    for (const auto& box : boxes_.shown) texts += box.request.text + "\n";
    return texts;
  }
  int BoxesWithText(const std::string& text) const {
    int n = 0;
    for (const auto& box : boxes_.shown) n += box.request.text == text;
    return n;
  }

  // A local tree: three files, a deep folder and the hostile names.
  void MakeLocalTree(const std::string& root) {
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    WriteRandomFile(root + "/one.bin", 70000, 1);
    WriteRandomFile(root + "/two.txt", 1, 2);
    WriteRandomFile(root + "/three", 0, 3);
    fs::create_directories(root + "/deep/er/and/deeper");
    WriteRandomFile(root + "/deep/top.dat", 5000, 4);
    WriteRandomFile(root + "/deep/er/and/deeper/bottom.dat", 300000, 5);
    ASSERT_EQ(0, mkdir((root + "/deep/empty").c_str(), 0755));
  }

  // --- The overwrite question, answered by real keys and clicks: two
  // files that are on the server already ---
  void PrepareOverwrite() {
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const char* name : {"first.bin", "second.bin"}) {
      WriteRandomFile(local_.file(name), 3000, 21);
      ASSERT_TRUE(remote_->AddFile(name, 100));
      old_digest_[name] = Sha256(remote_->path() + "/" + name);
    }
    new_digest_ = Sha256(local_.file("first.bin"));
  }
  void Upload(DoneRecord* done) {
    (new CFileTransfer(ft_))
        ->UploadFiles(client_, {local_.file("first.bin"), local_.file("second.bin")},
                      remote_->path(), DoneRecord::Callback, done);
  }

  static void ClickButton(wxDialog* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    ASSERT_NE(button, nullptr) << id;
    wxSize size = button->GetSize();
    input::ClickScreen(button->ClientToScreen(wxPoint(size.x / 2, size.y / 2)));
  }

  std::string Remote(const std::string& name) { return Sha256(remote_->path() + "/" + name); }

  std::map<std::string, std::string> old_digest_;
  std::string new_digest_;

  // --- A drag started from a small window of ours onto the GTK peer, as
  // the remote list's drag starts one ---
  void TearDown() override {
    // A drag test's peer and source window.
    if (peer_ > 0) {
      kill(peer_, SIGTERM);
      platform::WaitProcess(peer_);
    }
    if (source_) source_->Destroy();
    FileTransferSuite::TearDown();
  }

  // Drags `names` from our window to the peer; the peer's record lines.
  std::vector<std::string> DragToPeer(const std::vector<std::string>& names, DoneRecord* done) {
    std::string record = local_.file("peer.txt");
    peer_ = platform::SpawnProcess({"/usr/bin/python3", KV_TESTDATA_DIR "/dnd_peer.py", "--at",
                                    "760", "120", "target", record});
    EXPECT_GT(peer_, 0);
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_TRUE(PumpUntil(
        [&] {
          std::string text = kvtest::ReadTextFile(record);
          return sscanf(text.c_str(), "ready %d %d %d %d", &x, &y, &w, &h) == 4;
        },
        15000));
    source_ = new wxFrame(nullptr, wxID_ANY, "drag source", wxPoint(60, 120), wxSize(300, 200));
    auto* panel = new wxPanel(source_, wxID_ANY);
    panel->Bind(wxEVT_MOTION, [this, names, done](wxMouseEvent& event) {
      if (drag_started_ || !event.Dragging()) return;
      drag_started_ = true;
      (new CFileTransfer(ft_))
          ->CopyToClipboard(client_, remote_->path(), nullptr, &names, CFileTransfer::kModeDrag,
                            false, DoneRecord::Callback, done, nullptr);
    });
    source_->Show();
    source_->Raise();
    input::Settle(500);
    wxPoint from = panel->ClientToScreen(wxPoint(150, 100));
    kvtest::DragGesture gesture{from.x, from.y, x + w / 2, y + h / 2};
    EXPECT_TRUE(kvtest::XdotoolDrag(gesture, 60000));
    EXPECT_TRUE(drag_started_);
    input::Settle(1000);
    std::vector<std::string> dropped;
    for (const std::string& line : UriLines(kvtest::ReadTextFile(record)))
      if (line.rfind("dropped ", 0) == 0) dropped.push_back(line.substr(8));
    return dropped;
  }

  pid_t peer_ = -1;
  wxFrame* source_ = nullptr;
  bool drag_started_ = false;

  std::unique_ptr<AccountFolder> remote_;
  kvtest::TempDir local_;
  SshFileClient client_ = nullptr;
};

TEST_F(TransferJobWindow, FilesAndADeepFolderGoUpAndComeBackByteIdentical) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string source = local_.file("tree");
  ASSERT_NO_FATAL_FAILURE(MakeLocalTree(source));
  DoneRecord up;
  auto* job = new CFileTransfer(ft_);
  EXPECT_EQ(0, job->UploadFiles(
                   client_,
                   {source + "/one.bin", source + "/two.txt", source + "/three", source + "/deep"},
                   remote_->path(), DoneRecord::Callback, &up));
  ASSERT_NO_FATAL_FAILURE(WaitForDone(up));
  EXPECT_EQ(1, up.success) << BoxTexts();
  EXPECT_EQ(TreeDigest(source), TreeDigest(remote_->path()));
  // One upload row per file (not per folder), each complete.
  ASSERT_NE(nullptr, Rows());
  const std::vector<std::string> complete = {"one.bin:Complete", "two.txt:Complete",
                                             "three:Complete", "top.dat:Complete",
                                             "bottom.dat:Complete"};
  std::vector<std::string> rows = RowSummary();
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> expected_rows = complete;
  std::sort(expected_rows.begin(), expected_rows.end());
  EXPECT_EQ(expected_rows, rows);
  for (int row = 0; row < Rows()->GetRowCount(); ++row)
    EXPECT_EQ(kTransferUpload, Rows()->GetRowKind(row));

  std::string back = local_.file("back");
  ASSERT_EQ(0, mkdir(back.c_str(), 0755));
  DoneRecord down;
  job = new CFileTransfer(ft_);
  job->DownloadFiles(client_,
                     {remote_->path() + "/one.bin", remote_->path() + "/two.txt",
                      remote_->path() + "/three", remote_->path() + "/deep"},
                     back, DoneRecord::Callback, &down);
  ASSERT_NO_FATAL_FAILURE(WaitForDone(down));
  EXPECT_EQ(1, down.success) << BoxTexts();
  EXPECT_EQ(TreeDigest(source), TreeDigest(back));
  rows = RowSummary(5);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(expected_rows, rows);
  ASSERT_EQ(10, Rows()->GetRowCount());
  for (int row = 5; row < 10; ++row) EXPECT_EQ(kTransferDownload, Rows()->GetRowKind(row));
  EXPECT_TRUE(NewBoxes().empty()) << BoxTexts();
  // Both jobs have ended and are no longer counted.
  EXPECT_EQ(0, CFileTransfer::RunningJobCount());
  EXPECT_TRUE(PumpUntil([] { return CFileTransfer::LiveJobs().empty(); }, 3000));
}

TEST_F(TransferJobWindow, HostileNamesAreEachCopiedAsExactlyThemselves) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Up: the local folder holds the names and the decoys; only the names
  // are sent, one location each.
  std::string source = local_.file("names");
  ASSERT_EQ(0, mkdir(source.c_str(), 0755));
  std::vector<std::string> paths;
  unsigned seed = 10;
  for (const std::string& name : kHostileNames) {
    WriteRandomFile(source + "/" + name, 1000 + seed, seed);
    ++seed;
    paths.push_back(source + "/" + name);
  }
  for (const std::string& decoy : kDecoys) WriteRandomFile(source + "/" + decoy, 10, 99);
  DoneRecord up;
  (new CFileTransfer(ft_))->UploadFiles(client_, paths, remote_->path(), DoneRecord::Callback, &up);
  ASSERT_NO_FATAL_FAILURE(WaitForDone(up));
  EXPECT_EQ(1, up.success) << BoxTexts();
  std::vector<std::string> expected = kHostileNames;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, Names(remote_->path()));
  for (const std::string& name : kHostileNames)
    EXPECT_EQ(Sha256(source + "/" + name), Sha256(remote_->path() + "/" + name)) << name;

  // Down: now the decoys are on the server too.
  for (const std::string& decoy : kDecoys) ASSERT_TRUE(remote_->AddFile(decoy, 10));
  std::string back = local_.file("back");
  ASSERT_EQ(0, mkdir(back.c_str(), 0755));
  std::vector<std::string> remote_paths;
  for (const std::string& name : kHostileNames)
    remote_paths.push_back(remote_->path() + "/" + name);
  DoneRecord down;
  (new CFileTransfer(ft_))->DownloadFiles(client_, remote_paths, back, DoneRecord::Callback, &down);
  ASSERT_NO_FATAL_FAILURE(WaitForDone(down));
  EXPECT_EQ(1, down.success) << BoxTexts();
  EXPECT_EQ(expected, Names(back));
  for (const std::string& name : kHostileNames)
    EXPECT_EQ(Sha256(source + "/" + name), Sha256(back + "/" + name)) << name;
}

TEST_F(TransferJobWindow, ProgressOfASlowTransferOverTripleDes) {
  ASSERT_NO_FATAL_FAILURE(Start("3des"));
  CSshProtocolClient* connection = CSshProtocolClient::GetCurrentConnection();
  ASSERT_NE(connection, nullptr);
  char* cipher = nullptr;
  connection->GetTransportInfo(&cipher, nullptr, nullptr);
  EXPECT_STREQ("3des-cbc", cipher);
  ssh_xfree(cipher);
  // Small requests and one buffer make the run take several reports.
  GetSettings()->SetInt(setting::kFileTransferNumberOfBuffers, 1);
  GetSettings()->SetInt(setting::kFileTransferBufferSize, 4);
  const size_t kSize = 24u << 20;
  std::string big = local_.file("big.bin");
  WriteRandomFile(big, kSize, 7);
  DoneRecord up;
  auto* job = new CFileTransfer(ft_);
  wxLongLong started_ms = wxGetLocalTimeMillis();
  job->UploadFiles(client_, {big}, remote_->path(), DoneRecord::Callback, &up);
  std::string target = remote_->path() + "/big.bin";
  // Mid-transfer: the job runs with its operation and is counted, part of
  // the file is on the server.
  ASSERT_TRUE(PumpUntil(
      [&] {
        struct stat st;
        return up.calls == 0 && stat(target.c_str(), &st) == 0 &&
               st.st_size > static_cast<off_t>(kSize / 10);
      },
      60000));
  EXPECT_TRUE(job->IsRunning());
  EXPECT_NE(nullptr, job->GetOperation());
  EXPECT_EQ(1, CFileTransfer::RunningJobCount());
  ASSERT_EQ(1u, CFileTransfer::LiveJobs().size());
  EXPECT_EQ(job, CFileTransfer::LiveJobs().front());
  // The row: "N%" with the bar, the speed and the time so far; the status
  // bar names the file.
  int percent = -1;
  ASSERT_TRUE(PumpUntil(
      [&] {
        return Rows()->GetRowCount() == 1 && sscanf(Cell(0, 5).c_str(), "%d%%", &percent) == 1 &&
               percent >= 20 && percent < 100;
      },
      120000))
      << Cell(0, 5);
  double elapsed_ms = static_cast<double>((wxGetLocalTimeMillis() - started_ms).GetValue());
  std::string speed = Cell(0, 6), time = Cell(0, 7);
  EXPECT_EQ(std::to_string(percent) + "%", Cell(0, 5));
  double kb_per_s = 0;
  ASSERT_EQ(1, sscanf(speed.c_str(), " %lf kB/s", &kb_per_s)) << speed;
  EXPECT_EQ(' ', speed[0]) << speed;
  EXPECT_EQ(" kB/s", speed.substr(speed.size() - 5)) << speed;
  EXPECT_EQ('.', speed[speed.size() - 7]) << speed;  // one decimal
  // Bytes over milliseconds: what the row shows done, over the time this
  // test has waited (a little longer than the row's own time).
  double estimate = percent / 100.0 * kSize / elapsed_ms;
  EXPECT_GE(kb_per_s, 0.8 * estimate) << speed << " " << elapsed_ms;
  EXPECT_LE(kb_per_s, 3.0 * estimate) << speed << " " << elapsed_ms;
  int h = -1, m = -1, sec = -1;
  ASSERT_EQ(3, sscanf(time.c_str(), "%2d:%2d:%2d", &h, &m, &sec)) << time;
  EXPECT_EQ(8u, time.size()) << time;
  EXPECT_EQ("Transferring file big.bin", IdleText(ft_));
  kvtest::SaveScreenshot("transfer-in-progress");
  ASSERT_NO_FATAL_FAILURE(WaitForDone(up, 240000));
  EXPECT_EQ(1, up.success);
  EXPECT_EQ(Sha256(big), Sha256(target));
  EXPECT_EQ(0, CFileTransfer::RunningJobCount());
  EXPECT_EQ("big.bin:Complete", RowSummary()[0]);
  EXPECT_EQ(ConnectedText(filetransfertest::HomeOfTestUser()), IdleText(ft_));
}

TEST_F(TransferJobWindow, OverwriteEnterAnswersNoAndTheFileStaysAsItWas) {
  ASSERT_NO_FATAL_FAILURE(PrepareOverwrite());
  DoneRecord done;
  ModalDriver driver({[](wxDialog*) {
                        ModalDriver::Xdotool({"key", "Return"});
                      },
                      [](wxDialog*) {
                        ModalDriver::Xdotool({"key", "Return"});
                      }});
  Upload(&done);
  ASSERT_NO_FATAL_FAILURE(WaitForDone(done));
  ASSERT_EQ(2u, driver.titles.size());
  EXPECT_EQ("Confirm File Overwrite", driver.titles[0]);
  EXPECT_EQ(old_digest_["first.bin"], Remote("first.bin"));
  EXPECT_EQ(old_digest_["second.bin"], Remote("second.bin"));
  // A skipped file is no failure; its row is cancelled.
  EXPECT_EQ(1, done.success);
  EXPECT_EQ(std::vector<std::string>({"first.bin:Cancelled", "second.bin:Cancelled"}),
            RowSummary());
}

TEST_F(TransferJobWindow, OverwriteYesToAllAsksOnceAndOverwritesBoth) {
  ASSERT_NO_FATAL_FAILURE(PrepareOverwrite());
  DoneRecord done;
  ModalDriver driver({[](wxDialog* d) { ClickButton(d, kIdButtonYesToAll); }});
  Upload(&done);
  ASSERT_NO_FATAL_FAILURE(WaitForDone(done));
  EXPECT_EQ(1u, driver.titles.size());
  EXPECT_EQ(1, done.success);
  EXPECT_EQ(new_digest_, Remote("first.bin"));
  EXPECT_EQ(new_digest_, Remote("second.bin"));
  EXPECT_EQ(std::vector<std::string>({"first.bin:Complete", "second.bin:Complete"}), RowSummary());
}

TEST_F(TransferJobWindow, OverwriteRenameAsksForANameAndWritesThere) {
  ASSERT_NO_FATAL_FAILURE(PrepareOverwrite());
  DoneRecord done;
  ModalDriver driver({
      [](wxDialog* d) { ClickButton(d, kIdButtonRename); },
      // The prompt: its one field holds the destination; a new name.
      [this](wxDialog*) {
        ModalDriver::Xdotool({"key", "ctrl+a", "type", remote_->path() + "/renamed.bin"});
        ModalDriver::Xdotool({"key", "Return"});
      },
      [](wxDialog* d) { ClickButton(d, kIdButtonNo); },
  });
  Upload(&done);
  ASSERT_NO_FATAL_FAILURE(WaitForDone(done));
  ASSERT_EQ(3u, driver.titles.size());
  EXPECT_EQ("Choose a different name", driver.titles[1]);
  EXPECT_EQ(new_digest_, Remote("renamed.bin"));
  EXPECT_EQ("(renamed) " + remote_->path() + "/renamed.bin", Cell(0, 3));
  EXPECT_EQ(std::vector<std::string>({"first.bin:Complete", "second.bin:Cancelled"}), RowSummary());
  EXPECT_EQ(old_digest_["first.bin"], Remote("first.bin"));
  EXPECT_EQ(old_digest_["second.bin"], Remote("second.bin"));
}

TEST_F(TransferJobWindow, OverwriteCancelEndsTheJobWithoutItsDoneAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(PrepareOverwrite());
  DoneRecord done;
  ModalDriver driver({[](wxDialog*) { ModalDriver::Xdotool({"key", "Escape"}); }});
  Upload(&done);
  ASSERT_TRUE(PumpUntil([&] { return driver.titles.size() == 1; }, 30000));
  // The cancelled job goes; its done is never called.
  ASSERT_TRUE(PumpUntil([] { return CFileTransfer::LiveJobs().empty(); }, 5000));
  input::Settle(1500);
  EXPECT_EQ(0, done.calls);
  EXPECT_EQ(0, CFileTransfer::RunningJobCount());
  EXPECT_EQ(std::vector<std::string>({"first.bin:Cancelled", "second.bin:Cancelled"}),
            RowSummary());
  EXPECT_EQ(old_digest_["first.bin"], Remote("first.bin"));
  EXPECT_EQ(old_digest_["second.bin"], Remote("second.bin"));
}

// A cancelled copy leaves its partial file; both panes show it at once,
// without a refresh by hand.
TEST_F(TransferJobWindow, ACancelledCopyShowsItsPartialFileInTheListOfItsFolder) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // A navigation is taken only once the first listing is over.
  ASSERT_TRUE(PumpUntil([this] { return !ft_->GetFileTree()->IsBusy(); }, 10000));
  ft_->GetFileTree()->GoToFolder(remote_->path());
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(ft_, remote_->path()));
  // The refresh after the cancel is taken only by an idle tree too.
  ASSERT_TRUE(PumpUntil([this] { return !ft_->GetFileTree()->IsBusy(); }, 10000));
  kvtest::TempDir downloads;
  ASSERT_TRUE(ft_->GetLocalViewBar()->GoToFolder(downloads.path()));
  // Small requests and one buffer: the copy takes long enough to cancel.
  GetSettings()->SetInt(setting::kFileTransferNumberOfBuffers, 1);
  GetSettings()->SetInt(setting::kFileTransferBufferSize, 4);
  const size_t kSize = 64u << 20;
  WriteRandomFile(local_.file("up.bin"), kSize, 8);
  WriteRandomFile(remote_->path() + "/down.bin", kSize, 9);
  const struct {
    bool upload;
    std::string partial;  // where the copy writes
    wxListCtrl* list;     // the pane that shows that folder
  } cases[] = {
      {true, remote_->path() + "/up.bin", RemoteList(ft_)},
      {false, downloads.path() + "/down.bin", LocalList(ft_)},
  };
  for (const auto& c : cases) {
    std::string name = fs::path(c.partial).filename().string();
    ASSERT_LT(filetransfertest::RowNamed(c.list, name), 0) << name;
    auto* job = new CFileTransfer(ft_);
    if (c.upload)
      job->UploadFiles(client_, {local_.file("up.bin")}, remote_->path());
    else
      job->DownloadFiles(client_, {remote_->path() + "/down.bin"}, downloads.path());
    ASSERT_TRUE(PumpUntil(
        [&] {
          struct stat st;
          return stat(c.partial.c_str(), &st) == 0 && st.st_size > 0;
        },
        60000))
        << name;
    // The upload by its row, as the user does; the download by its job.
    int rows = Rows()->GetRowCount();
    if (c.upload)
      Rows()->CancelAllTransfers();
    else
      CFileTransfer::Cancel(job);
    ASSERT_TRUE(PumpUntil([] { return CFileTransfer::LiveJobs().empty(); }, 5000)) << name;
    EXPECT_TRUE(PumpUntil([&] { return filetransfertest::RowNamed(c.list, name) >= 0; }, 5000))
        << name << ": " << ::testing::PrintToString(filetransfertest::RowNames(c.list));
    struct stat st;
    ASSERT_EQ(0, stat(c.partial.c_str(), &st));
    EXPECT_LT(st.st_size, static_cast<off_t>(kSize)) << "the copy was complete before the cancel";
    if (c.upload && rows > 0) {
      EXPECT_EQ(name + ":Cancelled", RowSummary(rows - 1).front());
    }
  }
  kvtest::SaveScreenshot("cancelled-copies-shown");
}

// A job that says when it is freed.
class WatchedJob : public CFileTransfer {
 public:
  WatchedJob(FileTransferFrameLink* frame, bool* freed,
             TransferJobHost* host = CurrentTransferJobHost())
      : CFileTransfer(frame, host), freed_(freed) {}
  ~WatchedJob() override { *freed_ = true; }

 private:
  bool* freed_;
};

// A done callback that runs the event loop (a box it shows) and cancels
// its job meanwhile: the deletion that comes due inside waits for the call
// that started the job, and the job goes on the loop's next turn after it
// returns, not a second later.
TEST_F(TransferJobWindow, AJobDeletedInsideItsOwnCallFreesItselfWhenTheCallReturns) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Record {
    WatchedJob* job = nullptr;
    bool freed = false;
    bool freed_inside = true;
    static void Done(int, void* context) {
      auto* record = static_cast<Record*>(context);
      CFileTransfer::Cancel(record->job);
      input::Settle(300);
      record->freed_inside = record->freed;
    }
  } record;
  record.job = new WatchedJob(ft_, &record.freed);
  // Without an SFTP client the job ends inside the call that starts it.
  record.job->UploadFiles(nullptr, {local_.file("none.bin")}, remote_->path(), Record::Done,
                          &record);
  EXPECT_FALSE(record.freed_inside);
  EXPECT_TRUE(PumpUntil([&] { return record.freed; }, 300));
}

TEST_F(TransferJobWindow, AnUnreadableFileFailsAndTheSummaryCountsIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(remote_->AddFile("readable.txt", 10));
  std::string secret = remote_->path() + "/secret.txt";
  kvtest::WriteTextFile(secret, "root's", 0600);  // root's, 0600
  std::string back = local_.file("back");
  ASSERT_EQ(0, mkdir(back.c_str(), 0755));
  DoneRecord done;
  (new CFileTransfer(ft_))
      ->DownloadFiles(client_, {remote_->path() + "/readable.txt", secret}, back,
                      DoneRecord::Callback, &done);
  ASSERT_NO_FATAL_FAILURE(WaitForDone(done));
  EXPECT_EQ(0, done.success);
  EXPECT_EQ(1, BoxesWithText("Encountered 1 errors during the transfer.")) << BoxTexts();
  EXPECT_EQ(std::vector<std::string>({"readable.txt"}), Names(back));
  // The failed file's row shows the engine's text; a double click on it
  // shows that text in a box of its own.
  ASSERT_EQ(2, Rows()->GetRowCount());
  EXPECT_EQ("readable.txt:Complete", RowSummary()[0]);
  EXPECT_EQ(kTransferError, Rows()->GetRowStatus(1));
  std::string status = Cell(1, 5);
  EXPECT_EQ(0u, status.find("Error Transfer failed with error 7: open: ")) << status;
  EXPECT_NE(std::string::npos, status.find("ermission denied (server msg: 'Permission denied')"))
      << status;
  kvtest::SaveScreenshot("transfer-list-error-row");
  size_t before = boxes_.shown.size();
  DoubleClickRow(1);
  ASSERT_TRUE(PumpUntil([&] { return boxes_.shown.size() > before; }, 3000));
  EXPECT_EQ(status, boxes_.shown.back().request.text);
  EXPECT_EQ("File Transfer Failure", boxes_.shown.back().request.caption);
}

TEST_F(TransferJobWindow, ADownloadIntoAFullDiskStopsWithOneMessage) {
  if (!kvtest::CanMountTmpfs()) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_NO_FATAL_FAILURE(Start());
  kvtest::SmallTmpfs disk(local_.file("disk"));
  ASSERT_TRUE(disk.mounted()) << disk.error();
  WriteRandomFile(remote_->path() + "/large.bin", 3u << 20, 31);
  ASSERT_TRUE(kvtest::GiveToTestUser(remote_->path() + "/large.bin"));
  ASSERT_TRUE(remote_->AddFile("later.bin", 1000));
  DoneRecord done;
  (new CFileTransfer(ft_))
      ->DownloadFiles(client_, {remote_->path() + "/large.bin", remote_->path() + "/later.bin"},
                      disk.folder(), DoneRecord::Callback, &done);
  ASSERT_NO_FATAL_FAILURE(WaitForDone(done));
  EXPECT_EQ(0, done.success);
  EXPECT_EQ(1, BoxesWithText("No more space left on destination drive.")) << BoxTexts();
  EXPECT_EQ(0, BoxesWithText("Encountered 1 errors during the transfer.")) << BoxTexts();
  // The job has ended: not counted, gone a moment later, the later file
  // never started.
  EXPECT_EQ(0, CFileTransfer::RunningJobCount());
  EXPECT_TRUE(PumpUntil([] { return CFileTransfer::LiveJobs().empty(); }, 3000));
  EXPECT_FALSE(fs::exists(disk.folder() + "/later.bin"));
  // The failing file's row shows the failure, the file not reached is
  // cancelled.
  ASSERT_EQ(2, Rows()->GetRowCount());
  EXPECT_EQ(kTransferError, Rows()->GetRowStatus(0));
  EXPECT_EQ(0u, Cell(0, 5).find("Error Transfer failed with error ")) << Cell(0, 5);
  EXPECT_EQ("later.bin:Cancelled", RowSummary()[1]);
  input::Settle(500);
  EXPECT_EQ(1, done.calls);
}

TEST_F(TransferJobWindow, ClipboardOffersOnlyCompleteCopies) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Slow enough that xclip asks while the copies are still being made.
  GetSettings()->SetInt(setting::kFileTransferNumberOfBuffers, 1);
  GetSettings()->SetInt(setting::kFileTransferBufferSize, 1);
  WriteRandomFile(remote_->path() + "/big one.bin", 6u << 20, 41);
  WriteRandomFile(remote_->path() + "/h#1", 5000, 42);
  ASSERT_TRUE(kvtest::GiveToTestUser(remote_->path()));
  std::vector<std::string> names = {remote_->path() + "/big one.bin", remote_->path() + "/h#1"};
  DoneRecord done;
  std::vector<std::string> sources;
  auto* job = new CFileTransfer(ft_);
  EXPECT_EQ(0, job->CopyToClipboard(client_, remote_->path(), nullptr, &names,
                                    CFileTransfer::kModeClipboard, false, DoneRecord::Callback,
                                    &done, &sources));
  EXPECT_EQ(names, sources);
  EXPECT_FALSE(RemoteDragActive);
  EXPECT_EQ(0, done.calls);  // still copying when the clipboard is read
  std::vector<std::string> uris = UriLines(ReadClipboardUris());
  ASSERT_EQ(2u, uris.size());
  EXPECT_EQ(1, done.calls);
  ExpectCompleteCopies(names, uris);
}

TEST_F(TransferJobWindow, ClipboardOfAFailedCopyOffersNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string secret = remote_->path() + "/secret.bin";
  kvtest::WriteTextFile(secret, "root's", 0600);
  std::vector<std::string> names = {secret};
  DoneRecord done;
  (new CFileTransfer(ft_))
      ->CopyToClipboard(client_, remote_->path(), nullptr, &names, CFileTransfer::kModeClipboard,
                        false, DoneRecord::Callback, &done, nullptr);
  EXPECT_EQ("", ReadClipboardUris());
  EXPECT_EQ(1, done.calls);
  EXPECT_EQ(0, done.success);
}

TEST_F(TransferJobWindow, DragThePeerGetsUrisOfCompleteByteIdenticalCopies) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WriteRandomFile(remote_->path() + "/dragged.bin", 2u << 20, 51);
  WriteRandomFile(remote_->path() + "/a|b", 3000, 52);
  ASSERT_TRUE(kvtest::GiveToTestUser(remote_->path()));
  std::vector<std::string> names = {remote_->path() + "/dragged.bin", remote_->path() + "/a|b"};
  DoneRecord done;
  std::vector<std::string> dropped = DragToPeer(names, &done);
  EXPECT_FALSE(RemoteDragActive);
  ASSERT_EQ(2u, dropped.size());
  EXPECT_EQ(1, done.calls);
  EXPECT_EQ(1, done.success);
  ExpectCompleteCopies(names, dropped);
}

TEST_F(TransferJobWindow, DragAnUnreadableFileGivesThePeerNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string secret = remote_->path() + "/secret.bin";
  kvtest::WriteTextFile(secret, "root's", 0600);
  DoneRecord done;
  std::vector<std::string> dropped = DragToPeer({secret}, &done);
  EXPECT_TRUE(dropped.empty());
  EXPECT_TRUE(PumpUntil([&] { return done.calls == 1; }, 10000));
  EXPECT_EQ(0, done.success);
}

TEST_F(TransferJobWindow, TheNewlineQuestionComesOncePerConnection) {
  ASSERT_NO_FATAL_FAILURE(Start());
  GetSettings()->SetInt(setting::kFileTransferHostType, 2);
  kvtest::WriteTextFile(local_.file("one.txt"), "a\nb\n", 0644);
  kvtest::WriteTextFile(local_.file("two.txt"), "c\n", 0644);
  kvtest::WriteTextFile(local_.file("raw.bin"), "d\n", 0644);
  // The server is said to be Windows: text files get CR LF, others not.
  ModalDriver driver({filetransfertest::ChooseWindowsServer});
  for (const char* name : {"one.txt", "raw.bin", "two.txt"}) {
    DoneRecord done;
    (new CFileTransfer(ft_))
        ->UploadFiles(client_, {local_.file(name)}, remote_->path(), DoneRecord::Callback, &done);
    ASSERT_NO_FATAL_FAILURE(WaitForDone(done));
    EXPECT_EQ(1, done.success) << name;
  }
  ASSERT_EQ(1u, driver.titles.size());
  EXPECT_EQ("a\r\nb\r\n", kvtest::ReadTextFile(remote_->path() + "/one.txt"));
  EXPECT_EQ("c\r\n", kvtest::ReadTextFile(remote_->path() + "/two.txt"));
  EXPECT_EQ("d\n", kvtest::ReadTextFile(remote_->path() + "/raw.bin"));
}

// A host of the program's settings whose connection remembers what the
// test says and records what the job asks it to remember.
class NewlineHost : public TransferJobHost {
 public:
  explicit NewlineHost(std::string remembered) : remembered_(std::move(remembered)) {}
  CConfigStorage* Settings() override { return GetSettings(); }
  CConfigStorage* GlobalSettings() override { return GetGlobalSettings(); }
  void ReadConnectionNewline(NewlineFacts* facts) override {
    facts->remembered = !remembered_.empty();
    facts->remembered_newline = remembered_;
  }
  void RememberConnectionNewline(const char* newline) override { told.push_back(newline); }
  std::vector<std::string> told;

 private:
  std::string remembered_;
};

TEST_F(TransferJobWindow, AJobTakesTheNewlineFactsOfTheHostItIsMadeWith) {
  ASSERT_NO_FATAL_FAILURE(Start());
  GetSettings()->SetInt(setting::kFileTransferHostType, 2);
  const struct {
    const char* remembered;  // by the host's connection
    const char* name;
    size_t questions;  // asked in all so far
    std::vector<std::string> told;
  } cases[] = {
      {"\r\n", "known.txt", 0, {}},   // the host's newline, unasked
      {"", "asked.txt", 1, {"\r\n"}},  // the question; its answer goes to the host
  };
  ModalDriver driver({filetransfertest::ChooseWindowsServer});
  for (const auto& c : cases) {
    kvtest::WriteTextFile(local_.file(c.name), "a\nb\n", 0644);
    NewlineHost host(c.remembered);
    DoneRecord done;
    bool freed = false;
    (new WatchedJob(ft_, &freed, &host))
        ->UploadFiles(client_, {local_.file(c.name)}, remote_->path(), DoneRecord::Callback, &done);
    ASSERT_NO_FATAL_FAILURE(WaitForDone(done));
    EXPECT_EQ(1, done.success) << c.name;
    EXPECT_EQ(c.questions, driver.titles.size()) << c.name;
    EXPECT_EQ(c.told, host.told) << c.name;
    EXPECT_EQ("a\r\nb\r\n", kvtest::ReadTextFile(remote_->path() + "/" + c.name));
    // The host outlives the job it was made with.
    ASSERT_TRUE(PumpUntil([&] { return freed; }, 5000));
  }
  // The program's own connection was told nothing.
  std::string newline;
  CSshProtocolClient* connection = CSshProtocolClient::GetCurrentConnection();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(0, connection->GetRemoteNewline(&newline));
}

TEST_F(TransferJobWindow, TheChoosersPickFilesAndAFolderAndABadFolderStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(MakeLocalTree(local_.file("tree")));
  std::vector<FileFolderRequest> requests;
  FileFolderAnswer answer;
  answer.result = IDOK;
  answer.folder = local_.file("tree");
  answer.names = {"one.bin", "two.txt"};
  FileFolderDialogBackend previous = SetFileFolderDialogBackend([&](const FileFolderRequest& r) {
    requests.push_back(r);
    return answer;
  });
  // Upload: the chosen files of the chosen folder; the folder is kept.
  auto* job = new CFileTransfer(ft_);
  DoneRecord up;
  job->SetDoneCallback(DoneRecord::Callback, &up);
  EXPECT_EQ(1, job->UploadDialog(client_, remote_->path()));
  ASSERT_NO_FATAL_FAILURE(WaitForDone(up));
  EXPECT_EQ(1, up.success);
  EXPECT_EQ(std::vector<std::string>({"one.bin", "two.txt"}), Names(remote_->path()));
  EXPECT_EQ(local_.file("tree"), GetSettings()->GetCString(setting::kUploadDirectory));
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("Upload - Select Files", requests[0].title);
  EXPECT_FALSE(requests[0].folder_mode);
  EXPECT_TRUE(requests[0].multiple);

  // Download: the whole remote folder into the chosen folder.
  std::string back = local_.file("back");
  ASSERT_EQ(0, mkdir(back.c_str(), 0755));
  answer.folder = back + "/";
  answer.names.clear();
  DoneRecord down;
  EXPECT_EQ(
      1, (new CFileTransfer(ft_))
             ->DownloadDialog(client_, remote_->path(), nullptr, "", DoneRecord::Callback, &down));
  ASSERT_NO_FATAL_FAILURE(WaitForDone(down));
  EXPECT_EQ(1, down.success);
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("Download - Select Folder", requests[1].title);
  EXPECT_TRUE(requests[1].folder_mode);
  EXPECT_EQ(Sha256(local_.file("tree/one.bin")), Sha256(back + "/" + remote_->name() + "/one.bin"));

  // A folder that does not exist: one message, nothing starts, no done.
  answer.result = IDCANCEL;
  DoneRecord none;
  job = new CFileTransfer(ft_);
  EXPECT_EQ(2, job->DownloadDialog(client_, remote_->path(), nullptr, local_.file("missing"),
                                   DoneRecord::Callback, &none));
  EXPECT_EQ(1, BoxesWithText("Selected folder \"" + local_.file("missing") + "\" is invalid."))
      << BoxTexts();
  // A cancelled chooser starts nothing either.
  EXPECT_EQ(2, job->DownloadDialog(client_, remote_->path(), nullptr, "", nullptr, nullptr));
  EXPECT_EQ(2, job->UploadDialog(client_, remote_->path()));
  EXPECT_FALSE(job->IsRunning());
  delete job;
  input::Settle(300);
  EXPECT_EQ(0, none.calls);
  SetFileFolderDialogBackend(previous);
}

TEST_F(TransferJobWindow, DisconnectAsksAboutRunningTransfersAndNoKeepsThem) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CSshClientApp::Get().connection().SetActiveTransfersQuestion(SettleActiveTransfers);
  GetSettings()->SetInt(setting::kFileTransferNumberOfBuffers, 1);
  GetSettings()->SetInt(setting::kFileTransferBufferSize, 1);
  std::string big = local_.file("big.bin");
  WriteRandomFile(big, 8u << 20, 61);
  DoneRecord done;
  (new CFileTransfer(ft_))
      ->UploadFiles(client_, {big}, remote_->path(), DoneRecord::Callback, &done);
  ASSERT_TRUE(PumpUntil([] { return CFileTransfer::RunningJobCount() == 1; }, 30000));
  const std::string question =
      "There are active file transfers. Are you sure you want to cancel them?";
  // No: the connection and the job stay, the disconnect question is not asked.
  boxes_.answer = IDNO;
  EXPECT_EQ(0, CSshClientApp::Get().connection().ConfirmDisconnect());
  EXPECT_EQ(1, BoxesWithText(question)) << BoxTexts();
  EXPECT_EQ(1, CFileTransfer::RunningJobCount());
  // Yes: the job is cancelled (no done), then the disconnect is asked.
  boxes_.answer = IDYES;
  CSshClientApp::Get().connection().ConfirmDisconnect();
  EXPECT_EQ(2, BoxesWithText(question)) << BoxTexts();
  EXPECT_EQ(0, CFileTransfer::RunningJobCount());
  EXPECT_TRUE(PumpUntil([] { return CFileTransfer::LiveJobs().empty(); }, 3000));
  EXPECT_EQ(0, done.calls);
  // Nothing runs: no question about transfers.
  CSshClientApp::Get().connection().ConfirmDisconnect();
  EXPECT_EQ(2, BoxesWithText(question));
}

}  // namespace

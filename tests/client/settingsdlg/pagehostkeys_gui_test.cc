// The Host Keys page in the real Settings dialog (opened on it through
// SelectSettingsPage and the Settings command) over the key the headless
// driver stored when it connected to the loopback sshd: the row it shows,
// View, Delete (after which the next connection asks about the host again)
// and the import of a known-hosts line made by puttygen beside a copied key
// file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/filetransfer/filefolderdialog.h"
#include "client/keys/viewkey_wx.h"
#include "client/session/sshhostkey.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pagehostkeys_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/settingsdlg/key_pages_test_util.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using keypagestest::Answers;
using keypagestest::FolderNames;
using kvtest::PumpUntil;
using Rows = std::vector<std::vector<std::string>>;

// The title of the page in the tree (its SelectSettingsPage id).
constexpr int kHostKeysTitle = 33117;

// Runs the page over real files: the driver's connection to a loopback sshd leaves a key in the
// user's host key folder, and the page lists what lies there. Driver, page and checks meet in the
// user folders alone, so each test starts with both key folders empty and a server of its own.
class HostKeysPage : public settingstest::SettingsUserSuite {
 protected:
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    InstallSettingsDialog();
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FreshProfileAt(GetUserDirectory(kUserDirBase) + "/hosts.ssh"));
    // A key left by an earlier test would add a row to the page, and could answer for the server
    // where a test expects the driver to ask.
    for (UserDirectoryKind kind : {kUserDirHostKeys, kUserDirSsh1HostKeys}) {
      const std::string dir = GetUserDirectory(kind);
      for (const std::string& name : FolderNames(dir)) unlink((dir + "/" + name).c_str());
    }
    driver_ = kvtest::AgentToolPath("kv_connect_driver");
    ASSERT_FALSE(driver_.empty()) << "build kv_connect_driver";
    ASSERT_TRUE(sshd_.Start()) << sshd_.log();
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("host-keys-failed");
    FreeGlobalSettings();
  }

  // A password login of the driver in this test's user folders, answering
  // an unknown host's question with `hostkey` ("" leaves it unanswered:
  // the key is refused).
  kvtest::CommandResult Connect(const std::string& hostkey) {
    // The exit status tells the outcome: 0 for a login, 5 where an unknown host's key found no
    // answer. The password is given in advance, and the session ends right after the login.
    std::vector<std::string> argv = {driver_,
                                     "--host", "127.0.0.1",
                                     "--port", std::to_string(sshd_.port()),
                                     "--user", kvtest::TestUser(),
                                     "--preset-password", kvtest::TestPassword(),
                                     "--methods", "password",
                                     "--disconnect-after", "0",
                                     "--timeout", "60"};
    // Leaving the option out is what tells a known host from an unknown one: with the key stored
    // the login still succeeds, without it the connection fails.
    if (!hostkey.empty()) argv.insert(argv.end(), {"--hostkey", hostkey});
    // HOME, SSHUSERDIR and XDG_CONFIG_HOME have to be set in this process, as a std::string cannot
    // be built from a null pointer. Passing them on makes the driver store its keys in the folders
    // the page reads.
    return kvtest::RunCommand(argv,
                              {"HOME=" + std::string(getenv("HOME")),
                               "SSHUSERDIR=" + std::string(getenv("SSHUSERDIR")),
                               "XDG_CONFIG_HOME=" + std::string(getenv("XDG_CONFIG_HOME")),
                               "LC_ALL=C", "TZ=UTC"},
                              "", 90);
  }
  std::string StoredName() const {
    // The name carries the port and the host, so with the server on port 2222 it would be
    // key_2222_127.0.0.1.pub. The imported SSH1 key is named by the same pattern.
    return "key_" + std::to_string(sshd_.port()) + "_127.0.0.1.pub";
  }
  static std::string Ssh2Dir() { return GetUserDirectory(kUserDirHostKeys); }
  static std::string Ssh1Dir() { return GetUserDirectory(kUserDirSsh1HostKeys); }

  void OnPage(const std::function<void(CPageHostKeys*)>& steps) {
    // A failed ASSERT in the steps returns from their lambda alone; the test goes on after
    // OnPage().
    keypagestest::OnSettingsPage<CPageHostKeys>(kHostKeysTitle, kPageHostKeys, steps);
  }
  // Reads the list in the order shown, five texts a row: type, host, port, file name, fingerprint.
  // The tests compare whole rows and also index into them, so this order is part of what they
  // check.
  static Rows RowsOf(CPageHostKeys* page) {
    Rows rows;
    CListCtrlBase* list = page->GetList();
    for (long r = 0; r < list->GetItemCount(); ++r) {
      std::string type, host, port, file, fingerprint;
      ListReadRow(list, r, nullptr, {&type, &host, &port, &file, &fingerprint});
      rows.push_back({type, host, port, file, fingerprint});
    }
    return rows;
  }
  static void Press(CPageHostKeys* page, int id) { keypagestest::Press(page, id); }

  kvtest::TestSshd sshd_;
  std::string driver_;
};

TEST_F(HostKeysPage, ShowsTheStoredKeyAndViewsIt) {
  kvtest::CommandResult first = Connect("yes");
  ASSERT_EQ(0, first.status) << first.output;
  const std::string stored = Ssh2Dir() + "/" + StoredName();
  ASSERT_EQ(0, access(stored.c_str(), F_OK)) << first.output;

  // The fingerprint is the Bubble Babble ssh-keygen gives for one of the
  // server's keys.
  std::string fingerprint;
  {
    unsigned char* blob = nullptr;
    size_t len = 0;
    char* comment = nullptr;
    // The blob and the comment come back in memory of the SSH library and belong to the caller,
    // hence ssh_xfree() for both once the fingerprint has been computed from the blob.
    ASSERT_EQ(SSH_KEY_MAGIC_PUBLIC,
              ssh_key_blob_read(nullptr, stored.c_str(), 1, &comment, &blob, &len, 0));
    fingerprint = keycheck_make_fingerprint(blob, len);
    ssh_xfree(blob);
    ssh_xfree(comment);
  }
  // find() reports an empty string as found at position 0, so without this check an empty
  // fingerprint would pass the loop below.
  ASSERT_FALSE(fingerprint.empty());
  bool babble_found = false;
  // Which of its keys the server presents is left open, so a match with the RSA, the DSA or the
  // Ed25519 key will do.
  for (const std::string& pub :
       {sshd_.rsa_host_key_pub(), sshd_.dsa_host_key_pub(), sshd_.ed25519_host_key_pub()}) {
    kvtest::CommandResult babble = kvtest::RunCommand({"ssh-keygen", "-B", "-f", pub});
    if (babble.output.find(fingerprint) != std::string::npos) babble_found = true;
  }
  EXPECT_TRUE(babble_found) << fingerprint;

  OnPage([&](CPageHostKeys* page) {
    EXPECT_EQ((Rows{{"ssh2", "127.0.0.1", std::to_string(sshd_.port()), StoredName(),
                     fingerprint}}),
              RowsOf(page));
    // The page opens with its first row selected, which is why all four buttons are enabled in the
    // loop below.
    EXPECT_EQ(0, page->GetList()->GetSelectedIndex());
    keypagestest::ExpectColumns(page->GetList(), {{"Type", 40}, {"Host Name", 80}, {"Port", 50}, {"File Name", 200}, {"Fingerprint", 400}});
    const std::pair<int, const char*> labels[] = {{CPageHostKeys::kIdView, "&View..."},
                                                  {CPageHostKeys::kIdExport, "&Export Key..."},
                                                  {CPageHostKeys::kIdImport, "&Import Key..."},
                                                  {CPageHostKeys::kIdDelete, "&Delete"}};
    for (const auto& [id, label] : labels) {
      auto* button = dynamic_cast<wxButton*>(page->FindWindow(id));
      ASSERT_NE(nullptr, button) << id;
      // GetLabel() keeps the & that marks the mnemonic, so the access keys are checked along with
      // the words.
      EXPECT_EQ(label, button->GetLabel()) << id;
      EXPECT_TRUE(button->IsEnabled()) << id;
      // A button narrower than its best size would cut off its label.
      EXPECT_GE(button->GetSize().x, button->GetBestSize().x) << label;
    }
    kvtest::SaveScreenshot("host-keys-page");

    // Without a selection only Import is offered.
    page->GetList()->SetItemState(0, 0, wxLIST_STATE_SELECTED);
    EXPECT_TRUE(PumpUntil([&] { return !page->FindWindow(CPageHostKeys::kIdView)->IsEnabled(); }));
    EXPECT_FALSE(page->FindWindow(CPageHostKeys::kIdDelete)->IsEnabled());
    EXPECT_FALSE(page->FindWindow(CPageHostKeys::kIdExport)->IsEnabled());
    EXPECT_TRUE(page->FindWindow(CPageHostKeys::kIdImport)->IsEnabled());
    // View needs a selected row again for the step below.
    page->GetList()->SelectItem(0);
    ASSERT_TRUE(PumpUntil([&] { return page->FindWindow(CPageHostKeys::kIdView)->IsEnabled(); }));

    // View shows the file (the text field gives its lines back with LF).
    std::string shown;
    // Set up before the button is pressed, because the viewer is modal and its text has to be read
    // while it is open. Carriage returns are dropped, so that just the line feeds count in the
    // comparison with the file.
    kvtest::WhenModalOpen<CDlgViewKey>([&](CDlgViewKey* viewer) {
      for (char c : viewer->ShownText().utf8_string())
        if (c != '\r') shown += c;
      kvtest::SaveScreenshot("host-keys-view");
    });
    Press(page, CPageHostKeys::kIdView);
    EXPECT_EQ(kvtest::ReadTextFile(stored), shown);
  });
}

TEST_F(HostKeysPage, DeleteRemovesTheKeySoThatTheNextConnectionAsksAgain) {
  ASSERT_EQ(0, Connect("yes").status);
  // Known now: a connection without an answer goes through.
  kvtest::CommandResult known = Connect("");
  EXPECT_EQ(0, known.status) << known.output;
  // Together with the status this shows that the stored key was used: the driver prints a HOSTKEY
  // line when it has to ask.
  EXPECT_TRUE(kvtest::OutputLinesWith(known.output, "HOSTKEY").empty()) << known.output;

  OnPage([&](CPageHostKeys* page) {
    ASSERT_EQ(1, page->GetList()->GetItemCount());
    {
      // The braces end this set of answers before the next one is made, so that each counts its
      // own message boxes: one for the cancelled question, one for the confirmed one.
      Answers boxes({IDCANCEL});
      Press(page, CPageHostKeys::kIdDelete);
      ASSERT_EQ(1u, boxes.shown.size());
      const MessageBoxRequest& question = boxes.shown[0].request;
      EXPECT_EQ("Do you want to delete the selected host key(s)?", question.text);
      EXPECT_EQ("Confirm Delete", question.caption);
      // The masks cut the style down to its buttons and its icon; other flags in it are left open.
      EXPECT_EQ(static_cast<unsigned>(MB_OKCANCEL | MB_ICONQUESTION),
                question.style & (MB_TYPEMASK | MB_ICONMASK));
    }
    // After Cancel both the row and the file have to be there still.
    EXPECT_EQ(1, page->GetList()->GetItemCount());
    EXPECT_EQ(1u, FolderNames(Ssh2Dir()).size());
    Answers boxes({IDOK});
    Press(page, CPageHostKeys::kIdDelete);
    EXPECT_EQ(1u, boxes.shown.size());
    EXPECT_EQ(0, page->GetList()->GetItemCount());
    // Deleting the last row leaves nothing selected, so the button has to go out as well.
    EXPECT_FALSE(page->FindWindow(CPageHostKeys::kIdDelete)->IsEnabled());
  });
  EXPECT_TRUE(FolderNames(Ssh2Dir()).empty());

  kvtest::CommandResult again = Connect("");
  // With the file gone the host is unknown again. The question comes once, stays unanswered, and
  // the key is refused.
  EXPECT_EQ(5, again.status) << again.output;
  EXPECT_EQ(1u, kvtest::OutputLinesWith(again.output, "HOSTKEY").size()) << again.output;
}

TEST_F(HostKeysPage, ImportsAKnownHostsLineAndACopiedKeyFileWithTheirCount) {
  // This login supplies the stored SSH2 key, which is copied further down as the second file to
  // import.
  ASSERT_EQ(0, Connect("yes").status);
  kvtest::TempDir source;
  // An SSH1 public key as puttygen writes it ("bits e n comment"), with a
  // host name in front: a known-hosts line.
  const std::string rsa1 = source.file("rsa1.key");
  // /dev/null serves as the passphrase file, so the key gets an empty passphrase and puttygen does
  // not stop to ask for one.
  kvtest::CommandResult made = kvtest::RunCommand(
      {"puttygen", "-t", "rsa1", "-b", "1024", "-o", rsa1, "--new-passphrase", "/dev/null"});
  ASSERT_EQ(0, made.status) << made.output;
  kvtest::CommandResult line = kvtest::RunCommand({"puttygen", rsa1, "-O", "public"});
  ASSERT_EQ(0, line.status) << line.output;
  // The line names a host but no port; the imported row then shows port 22.
  kvtest::WriteTextFile(source.file("knwnhsts.txt"), "oldhost.example " + line.output);
  // A host key file under another name.
  kvtest::WriteTextFile(source.file("key_2222_copied.example.pub"),
                        kvtest::ReadTextFile(Ssh2Dir() + "/" + StoredName()));

  std::vector<FileFolderRequest> asked;
  // The backend captures locals of this test by reference, so it must not stay installed after the
  // test. The ASSERTs in between sit in the lambda given to OnPage() and return from that alone,
  // so the previous backend is put back even when one of them fails.
  FileFolderDialogBackend previous =
      SetFileFolderDialogBackend([&](const FileFolderRequest& request) {
        asked.push_back(request);
        // The folder is given once and the files by their bare names, as for a selection of
        // several files in one folder.
        return FileFolderAnswer{IDOK, source.path(),
                                {"knwnhsts.txt", "key_2222_copied.example.pub"}};
      });
  OnPage([&](CPageHostKeys* page) {
    Answers boxes;
    Press(page, CPageHostKeys::kIdImport);
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ("Import Hostkeys - Select Files", asked[0].title);
    EXPECT_EQ(Ssh2Dir(), asked[0].initial_folder);
    EXPECT_NE(std::string::npos,
              asked[0].wildcard.find("SSH1 Host Public Key File (knwnhsts.txt)|knwnhsts.txt"))
        << asked[0].wildcard;
    // Compared to the letter, with the line feed at the end. The count covers both files: one key
    // from the known-hosts line and one from the copied file.
    ASSERT_EQ(std::vector<std::string>{"2 key(s) succesfully imported.\n"}, boxes.Texts());
    EXPECT_EQ("Kelvarin SSH Client", boxes.shown[0].request.caption);
    Rows rows = RowsOf(page);
    // The key stored by the login, its copy under the other name and the SSH1 key.
    ASSERT_EQ(3u, rows.size());
    // The SSH2 rows first, the SSH1 row last.
    EXPECT_EQ("ssh2", rows[0][0]);
    EXPECT_EQ("ssh2", rows[1][0]);
    // The host is the first word of the known-hosts line, and the file name is made from port and
    // host. The fingerprint is left out here, because the key is new in each run.
    EXPECT_EQ((std::vector<std::string>{"ssh1", "oldhost.example", "22",
                                        "key_22_oldhost.example.pub"}),
              std::vector<std::string>(rows[2].begin(), rows[2].begin() + 4));
    // As the value cannot be known beforehand, it is enough that the column does not hold the text
    // for a failed fingerprint.
    EXPECT_NE("< Unable to generate fingerprint >", rows[2][4]);
  });
  SetFileFolderDialogBackend(previous);
  // Comparing the whole set also shows that the known-hosts file itself was not copied into the
  // folder, and that the import kept the copied key's name.
  EXPECT_EQ((std::set<std::string>{StoredName(), "key_2222_copied.example.pub"}),
            FolderNames(Ssh2Dir()));
  // The key from the known-hosts line becomes a file of its own, in the SSH1 folder and not beside
  // the SSH2 keys.
  EXPECT_EQ(std::set<std::string>{"key_22_oldhost.example.pub"}, FolderNames(Ssh1Dir()));
}

}  // namespace

// The older user certificates page under X: the rows it lists from
// certificates made by openssl and keys made by our key writer (RSA and
// DSA listed, an EC one and a broken file left out, a key under a
// passphrase without its comment), importing a certificate with its key
// and the question when they exist, Delete removing both files, the
// passphrase change (a wrong old passphrase asks again, the key then reads
// with the new one and keeps its comment), and the buttons' states.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "client/keys/enrollwizard_wx.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pageusercerts_wx.h"
#include "client/shell/authprompt_wx.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/settingsdlg/cert_dialogs_test_util.h"
#include "tests/client/settingsdlg/key_pages_test_util.h"
#include "tests/client/settingsdlg/listcolumns_test_util.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

// Files made once: "<name>" (our key writer) and "<name>.crt" (openssl,
// DER) for each kind, in the source folder.
struct Pair {
  // Also the certificate's common name and the base of its files: "alice" gives the key file
  // "alice" and the certificate "alice.crt".
  const char* name;
  // Not always complete as it stands: "dsa:" gets the path of the parameter file appended in
  // SetUpTestSuite, and "ec" makes it add the curve option.
  const char* newkey;  // openssl req -newkey
  // Empty means the key is written without one, so its comment can be listed.
  const char* passphrase;
  const char* comment;
};
// Carol's key file holds the shared RSA key, since only "dsa:" selects the DSA one. Her pair
// differs from alice's in the certificate, so her missing row comes from the EC certificate and
// not from an unreadable key.
const Pair kPairs[] = {
    {"alice", "rsa:2048", "", "alice's rsa key"},
    {"bob", "dsa:", "old secret", "bob's dsa key"},
    {"carol", "ec", "", "carol's ec key"},
};

// Passing the names through a set sorts them, because readdir promises no order and the tests
// compare against literal lists. A folder that cannot be opened gives an empty list.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
        names.insert(entry->d_name);
    closedir(dir);
  }
  return {names.begin(), names.end()};
}

class UserCertificatesPage : public kvtest::PageTestSuite {
 protected:
  // Runs once for the whole suite, as making keys and parameters is slow. The tests only copy from
  // the source folder, so they cannot spoil each other's input.
  static void SetUpTestSuite() {
    kvtest::PageTestSuite::SetUpTestSuite();
    source_ = new kvtest::TempDir;
    std::string params = source_->file("dsa.params");
    // openssl takes DSA parameters from a file, so this one must exist before the loop reaches
    // bob.
    ASSERT_EQ(0, kvtest::RunCommand({"openssl", "dsaparam", "-out", params, "1024"}).status);
    for (const Pair& p : kPairs) {
      std::string newkey = p.newkey;
      // For bob the local string becomes "dsa:" plus the path, which is why the choice of key
      // further down compares p.newkey and not this variable.
      if (newkey == "dsa:") newkey += params;
      std::vector<std::string> argv = {"openssl", "req", "-x509", "-newkey", newkey};
      // An EC request names no curve by itself, so openssl needs it as a separate option.
      if (newkey == "ec") {
        argv.push_back("-pkeyopt");
        argv.push_back("ec_paramgen_curve:prime256v1");
      }
      // Without -nodes openssl would ask for a passphrase for its own key file, and nobody is
      // there to answer.
      for (const char* arg : {"-nodes", "-days", "30", "-outform", "DER", "-subj"})
        argv.push_back(arg);
      argv.push_back(std::string("/CN=") + p.name);
      // openssl's own key goes to a ".pem" that is never placed in the certificate folder. The key
      // file beside the certificate is written separately below from a shared key, so the tests
      // pair the two by file name and not by matching key material.
      argv.push_back("-keyout");
      argv.push_back(source_->file(std::string(p.name) + ".pem"));
      argv.push_back("-out");
      argv.push_back(Cert(p.name));
      kvtest::CommandResult made = kvtest::RunCommand(argv);
      ASSERT_EQ(0, made.status) << made.output;
      SshPrivateKey key =
          std::string(p.newkey) == "dsa:" ? cryptotest::SharedDsaKey() : cryptotest::SharedRsaKey();
      // The key takes the certificate's name without ".crt", which is the pairing that import and
      // Delete are expected to follow.
      ASSERT_EQ(0,
                ssh_privkey_write(nullptr, Key(p.name).c_str(), p.passphrase, p.comment, key, 0));
    }
    // Has the right extension but no certificate inside, so the page has to look at the content to
    // leave it out.
    kvtest::WriteTextFile(source_->file("junk.crt"), "not a certificate");
  }
  static void TearDownTestSuite() {
    // The helpers below read through this pointer, so it may go only after the last test of the
    // suite.
    delete source_;
    source_ = nullptr;
    kvtest::PageTestSuite::TearDownTestSuite();
  }
  // FolderNames has collected all the names before the first unlink, so the folder is not changed
  // while it is being read.
  void SetUp() override {
    // Every case starts with an empty certificate folder.
    for (const std::string& name : FolderNames(Dir())) unlink((Dir() + "/" + name).c_str());
  }

  static std::string Key(const std::string& name) { return source_->file(name); }
  static std::string Cert(const std::string& name) { return source_->file(name + ".crt"); }
  static std::string Dir() { return GetUserDirectory(kUserDirUserCertificates); }
  // Copies a source file into the certificate folder.
  static void Place(const std::string& name) {
    // Takes the bare file name, so a key and its certificate are placed by two calls, such as
    // "bob" and "bob.crt".
    kvtest::WriteTextFile(Dir() + "/" + name, kvtest::ReadTextFile(source_->file(name)));
  }

  // The page shown on a host.
  struct Host : kvtest::PageHost {
    // Tests that expect rows from the start place their files before making a Host, so the page
    // finds them when it first fills its list.
    Host() : kvtest::PageHost([](CConfig*) { return new CPageUserCertificates(nullptr, 0, 7); }) {
      Show();
    }
    // The cast holds because the factory passed to the base above creates exactly this class.
    CPageUserCertificates* certs() { return static_cast<CPageUserCertificates*>(page); }
    CListCtrlBase* list() { return certs()->GetList(); }
    bool Enabled(int id) { return page->FindWindow(id)->IsEnabled(); }
    // Reads the texts back from the control itself, in the column order file, type, comment, so
    // the tests check what is displayed.
    std::vector<std::vector<std::string>> Rows() {
      std::vector<std::vector<std::string>> rows;
      for (long r = 0; r < list()->GetItemCount(); ++r) {
        std::string name, type, comment;
        ListReadRow(list(), r, nullptr, {&name, &type, &comment});
        rows.push_back({name, type, comment});
      }
      return rows;
    }
    // Selects exactly these rows, as the user's clicks would.
    void SelectRows(std::initializer_list<long> rows) {
      // State 0 under the "selected" mask clears just that bit. Every row is cleared first, since
      // the control keeps earlier selections and would otherwise add to them.
      for (long r = 0; r < list()->GetItemCount(); ++r)
        list()->SetItemState(r, 0, wxLIST_STATE_SELECTED);
      for (long r : rows) list()->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      // The condition is never true, so this pumps events until the time limit. That lets the
      // selection events reach the page and the buttons change before a test looks at them.
      kvtest::PumpUntil([] { return false; }, 50);
    }
    // Hands the event straight to the button's handler and returns when the handling is done,
    // including any modal dialog it opens. Choosers, runners and answers must therefore be set
    // before the call.
    void Click(int id) {
      wxCommandEvent event(wxEVT_BUTTON, id);
      event.SetEventObject(page->FindWindow(id));
      page->FindWindow(id)->GetEventHandler()->ProcessEvent(event);
    }
  };

  // Answers the message boxes in turn (IDOK once the list is used up).
  using Answers = keypagestest::Answers;

  inline static kvtest::TempDir* source_ = nullptr;
};

TEST_F(UserCertificatesPage, ListsRsaAndDsaCertificatesWithTypeAndKeyComment) {
  for (const char* name :
       {"alice", "alice.crt", "bob", "bob.crt", "carol", "carol.crt", "junk.crt"})
    Place(name);
  Host host;
  using Row = std::vector<std::string>;
  // carol's EC certificate and the broken file are left out; bob's key needs
  // its passphrase, so its comment is not shown.
  EXPECT_EQ((std::vector<Row>{{"alice", "x509v3-sign-rsa", "alice's rsa key"},
                              {"bob", "x509v3-sign-dss", ""}}),
            host.Rows());
  // The widths of the table, and wider where a text needs it: the Type
  // column takes "x509v3-sign-rsa" whole.
  const struct {
    const char* title;
    int width;
    // True where the column must come out wider than its table width to hold its longest text.
    bool widened;
  } columns[] = {{"Certificate File", 120, false}, {"Type", 100, true},
                 {"Private Key Comment", 400, false}};
  ASSERT_EQ(3, host.list()->GetColumnCount());
  for (int c = 0; c < 3; ++c) {
    wxListItem column;
    // GetColumn fills in only the parts named by the mask, so both text and width have to be asked
    // for.
    column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
    ASSERT_TRUE(host.list()->GetColumn(c, column));
    EXPECT_EQ(columns[c].title, column.GetText());
    if (columns[c].widened) {
      // The exact width depends on the font, so only "wider than the table says" can be checked
      // here.
      EXPECT_GT(column.GetWidth(), host.list()->FromDIP(columns[c].width));
    } else {
      // The table's widths are device independent, so they are scaled to the display before the
      // exact comparison.
      EXPECT_EQ(host.list()->FromDIP(columns[c].width), column.GetWidth());
    }
  }
  // Comparing with an empty list, and not just checking for emptiness, makes a failure print the
  // texts that were cut.
  EXPECT_EQ(std::vector<std::string>{}, kvtest::TextsCutShort(host.list()));
  kvtest::SaveScreenshot("user-certificates-page");
}

TEST_F(UserCertificatesPage, ButtonsFollowTheSelectionAndImportPkcs12AndEnrollAreOffered) {
  for (const char* name : {"alice", "alice.crt", "bob", "bob.crt"}) Place(name);
  Host host;
  using Id = CPageUserCertificates;
  struct Case {
    std::initializer_list<long> rows;
    bool delete_enabled, change_enabled;
  };
  // Delete needs at least one row and the passphrase change exactly one: {0, 1} leaves Delete
  // enabled but not the change. Going on from there to {1} also shows that the change button comes
  // back.
  const Case cases[] = {
      {{}, false, false}, {{0}, true, true}, {{0, 1}, true, false}, {{1}, true, true}};
  for (const Case& c : cases) {
    host.SelectRows(c.rows);
    EXPECT_EQ(c.delete_enabled, host.Enabled(Id::kIdDelete)) << c.rows.size();
    EXPECT_EQ(c.change_enabled, host.Enabled(Id::kIdChangePassphrase)) << c.rows.size();
    // These three act on no row, so they stay enabled even when nothing is selected.
    EXPECT_TRUE(host.Enabled(Id::kIdImport));
    EXPECT_TRUE(host.Enabled(Id::kIdImportPkcs12));
    EXPECT_TRUE(host.Enabled(Id::kIdEnroll));
  }
  // The label is returned with its "&", so this also fixes the mnemonic letter.
  EXPECT_EQ("Import &PKCS #12...",
            static_cast<wxButton*>(host.page->FindWindow(Id::kIdImportPkcs12))->GetLabel());
  EXPECT_EQ("E&nroll...", static_cast<wxButton*>(host.page->FindWindow(Id::kIdEnroll))->GetLabel());
}

TEST_F(UserCertificatesPage, ImportCopiesCertificateAndKeyThenAsksBeforeReplacing) {
  Host host;
  // Stands in for the file dialog. Only the certificate is chosen; the page has to find the key
  // "alice" beside it on its own.
  host.certs()->SetFileChooser([] { return std::vector<std::string>{Cert("alice")}; });
  {
    // The block ends this recorder before the loop below makes new ones. The folder is empty at
    // this point, so any box at all would be wrong.
    Answers boxes;
    host.Click(CPageUserCertificates::kIdImport);
    EXPECT_TRUE(boxes.shown.empty());
  }
  EXPECT_EQ((std::vector<std::string>{"alice", "alice.crt"}), FolderNames(Dir()));
  EXPECT_EQ(kvtest::ReadTextFile(Key("alice")), kvtest::ReadTextFile(Dir() + "/alice"));
  EXPECT_EQ(kvtest::ReadTextFile(Cert("alice")), kvtest::ReadTextFile(Dir() + "/alice.crt"));
  // The list was empty when the host was shown, so this row proves that the import filled it
  // again.
  ASSERT_EQ(1, host.list()->GetItemCount());

  // Again: each existing file is asked about.  The marks tell which files
  // were replaced.
  struct Case {
    // Used in order, first for the key and then for the certificate. {IDNO, IDYES} keeps the key's
    // mark and replaces the certificate, while {IDCANCEL} ends the import after one question with
    // both marks intact.
    std::deque<int> replies;
    size_t questions;
    bool key_replaced, cert_replaced;
  };
  const Case cases[] = {
      {{IDNO, IDYES}, 2, false, true},
      {{IDYES, IDNO}, 2, true, false},
      {{IDCANCEL}, 1, false, false},
      {{IDYES, IDYES}, 2, true, true},
  };
  for (const Case& c : cases) {
    // Both marks are written afresh in each round, otherwise a file replaced in one case would
    // still count as replaced in the next.
    kvtest::WriteTextFile(Dir() + "/alice", "mark");
    kvtest::WriteTextFile(Dir() + "/alice.crt", "mark");
    Answers boxes(c.replies);
    host.Click(CPageUserCertificates::kIdImport);
    // Must stop the test on a mismatch, because the next line takes the first recorded box.
    ASSERT_EQ(c.questions, boxes.shown.size());
    const MessageBoxRequest& first = boxes.shown[0].request;
    EXPECT_EQ("The file '" + Dir() + "/alice' already exists.\nDo you want to overwrite it?",
              first.text);
    EXPECT_EQ("File Already Exists", first.caption);
    // The second button is No, so pressing Enter without thought does not overwrite. The masks cut
    // the style down to buttons, icon and default, leaving other flags free.
    EXPECT_EQ(static_cast<unsigned>(MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2),
              first.style & (MB_TYPEMASK | MB_ICONMASK | MB_DEFMASK));
    EXPECT_EQ(c.key_replaced, kvtest::ReadTextFile(Dir() + "/alice") != "mark");
    EXPECT_EQ(c.cert_replaced, kvtest::ReadTextFile(Dir() + "/alice.crt") != "mark");
    // No temporary file is left beside them.
    EXPECT_EQ((std::vector<std::string>{"alice", "alice.crt"}), FolderNames(Dir()));
  }
}

TEST_F(UserCertificatesPage, ImportingFromTheCertificateFolderItselfKeepsTheFilesWhole) {
  for (const char* name : {"alice", "alice.crt"}) Place(name);
  Host host;
  // Here source and target are the same files. An import that opened the target for writing before
  // it had read the source would leave both empty, even though the user agreed to overwrite.
  host.certs()->SetFileChooser([] { return std::vector<std::string>{Dir() + "/alice.crt"}; });
  Answers boxes({IDYES, IDYES});
  host.Click(CPageUserCertificates::kIdImport);
  // The files exist, so the page asks for each as in any other import.
  EXPECT_EQ(2u, boxes.shown.size());
  EXPECT_EQ(kvtest::ReadTextFile(Key("alice")), kvtest::ReadTextFile(Dir() + "/alice"));
  EXPECT_EQ(kvtest::ReadTextFile(Cert("alice")), kvtest::ReadTextFile(Dir() + "/alice.crt"));
  EXPECT_EQ((std::vector<std::string>{"alice", "alice.crt"}), FolderNames(Dir()));
}

TEST_F(UserCertificatesPage, ImportWithoutTheKeyReportsTheSourceAndCopiesNothing) {
  kvtest::TempDir lone;
  std::string cert = lone.file("dave.crt");
  // The content is a good certificate, so the missing key is the only thing that can stop this
  // import.
  kvtest::WriteTextFile(cert, kvtest::ReadTextFile(Cert("alice")));
  Host host;
  // The failing file comes first, so that the second shows whether the import goes on after an
  // error.
  host.certs()->SetFileChooser([&] { return std::vector<std::string>{cert, Cert("bob")}; });
  Answers boxes;
  host.Click(CPageUserCertificates::kIdImport);
  ASSERT_EQ(1u, boxes.shown.size());
  // The message names the key in the source folder, derived from "dave.crt" by dropping the
  // extension, and not the certificate the user chose.
  EXPECT_EQ("Error opening file \"" + lone.file("dave") + "\" for reading.(2)",
            boxes.shown[0].request.text);
  EXPECT_EQ("File Open Error", boxes.shown[0].request.caption);
  // The next chosen file is still imported.
  EXPECT_EQ((std::vector<std::string>{"bob", "bob.crt"}), FolderNames(Dir()));
  // Only bob's pair arrived; dave's certificate must not be copied without its key.
  EXPECT_EQ(1, host.list()->GetItemCount());
}

TEST_F(UserCertificatesPage, DeleteAsksAndRemovesKeyAndCertificate) {
  for (const char* name : {"alice", "alice.crt", "bob", "bob.crt"}) Place(name);
  Host host;
  host.SelectRows({0});
  {
    Answers boxes({IDNO});
    // One question covers the whole selection and both files of each pair, unlike the import,
    // which asks per file.
    host.Click(CPageUserCertificates::kIdDelete);
    ASSERT_EQ(1u, boxes.shown.size());
    const MessageBoxRequest& question = boxes.shown[0].request;
    EXPECT_EQ("Do you want to delete the selected certificate(s)?", question.text);
    EXPECT_EQ("Confirm Delete", question.caption);
    // The third button is Cancel, so the default answer deletes nothing.
    EXPECT_EQ(static_cast<unsigned>(MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3),
              question.style & (MB_TYPEMASK | MB_ICONMASK | MB_DEFMASK));
  }
  // After No, both pairs are still whole: two keys and two certificates.
  EXPECT_EQ(4u, FolderNames(Dir()).size());
  EXPECT_EQ(2, host.list()->GetItemCount());
  {
    Answers boxes({IDYES});
    // No row is selected again here, so this also relies on the declined question leaving the
    // selection as it was.
    host.Click(CPageUserCertificates::kIdDelete);
    EXPECT_EQ(1u, boxes.shown.size());
  }
  EXPECT_EQ((std::vector<std::string>{"bob", "bob.crt"}), FolderNames(Dir()));
  ASSERT_EQ(1, host.list()->GetItemCount());
  // Bob moved from row 1 to row 0 when alice's row went.
  EXPECT_EQ("bob", host.Rows()[0][0]);
  // The row that took the removed one's place is selected.
  EXPECT_EQ(0, host.list()->GetSelectedIndex());
}

using keypagestest::ReadsWith;

TEST_F(UserCertificatesPage, ChangePassphraseAsksAgainUntilTheOldOneIsRight) {
  for (const char* name : {"bob", "bob.crt"}) Place(name);
  std::string key = Dir() + "/bob";
  Host host;
  host.SelectRows({0});
  // Each reply of the dialog: old, new; none is Cancel.
  struct Reply {
    const char* old_passphrase;
    const char* new_passphrase;
  };
  // One press of the button: what is entered in the dialog each time it opens, the replies to the
  // message boxes, the box texts expected in order, and the passphrase that must work at the end.
  struct Case {
    std::vector<Reply> dialog;
    std::deque<int> boxes;
    std::vector<std::string> texts;
    const char* opens_with;  // the passphrase the key opens with afterwards
  };
  const std::string wrong =
      "Error reading the private key. Most likely the passphrase was incorrect.\n\nAlso note "
      "that changing the passphrase of a SSH1 private key is not supported.";
  const std::string empty_question =
      "You have entered an empty passphrase. Please note that this is not recommended.\nA "
      "private key without a passphrase can be used by anyone who can get access to the "
      "key.\n\nAre you sure that you want an empty passphrase?";
  // The cases share one key file and build on each other, so their order matters. The first two
  // leave "old secret" in force, the third changes it to "new secret", and the fourth starts from
  // that and ends with none.
  const Case cases[] = {
      // A wrong old passphrase, then Cancel: unchanged.
      {{{"guess", "new secret"}}, {}, {wrong}, "old secret"},
      // An empty new one declined, then Cancel: unchanged.
      {{{"old secret", ""}}, {IDNO}, {empty_question}, "old secret"},
      // Wrong, then right.
      {{{"guess", "new secret"}, {"old secret", "new secret"}},
       {},
       {wrong, "Passphrase changed successfully."},
       "new secret"},
      // An empty one confirmed.
      {{{"new secret", ""}}, {IDYES}, {empty_question, "Passphrase changed successfully."}, ""},
  };
  for (const Case& c : cases) {
    // Counts the dialogs answered in this case. Once it equals the number of replies, the next
    // dialog is cancelled, which is how the first two cases end.
    size_t asked = 0;
    std::vector<std::string> titles;
    // Takes the dialog's place and is called again each time the page asks anew. It refers to
    // variables of this round, so it has to be set again for every case.
    host.certs()->SetPassphraseRunner([&](PassphraseChangeDialog* d) {
      // Recorded before the check for Cancel, so there is a title for every time the page asks.
      titles.push_back(d->title + "|" + d->key_file);
      if (asked == c.dialog.size()) return false;
      d->old_passphrase = c.dialog[asked].old_passphrase;
      d->new_passphrase = c.dialog[asked].new_passphrase;
      ++asked;
      return true;
    });
    Answers boxes(c.boxes);
    host.Click(CPageUserCertificates::kIdChangePassphrase);
    // In the first case the wrong passphrase gives one box and the Cancel that follows gives none,
    // so exactly one text is expected.
    EXPECT_EQ(c.texts, boxes.Texts()) << c.opens_with;
    EXPECT_EQ("Change Passphrase for Private Key \"bob\"|bob", titles.at(0));
    // The key keeps its own comment, which the list could not show.
    EXPECT_EQ("bob's dsa key", ReadsWith(key, c.opens_with)) << c.opens_with;
  }
  // The last case left the key with an empty passphrase, so the one it was made with must no
  // longer open it.
  EXPECT_EQ("!", ReadsWith(key, "old secret"));
}

TEST_F(UserCertificatesPage, ChangePassphraseThroughTheRealDialog) {
  for (const char* name : {"bob", "bob.crt"}) Place(name);
  Host host;
  host.SelectRows({0});
  Answers boxes;
  // The dialog is filled and confirmed once it is open.
  bool seen = false;
  // Has to be arranged before the click, because the click does not return while the modal dialog
  // is open. No passphrase runner is set in this test, so the page opens its own dialog.
  kvtest::WhenModalOpen<CDlgChangePassphrase>([&](CDlgChangePassphrase* dialog) {
    seen = true;
    kvtest::SaveScreenshot("user-certificates-change-passphrase");
    // The new passphrase is entered twice with the same text, as the dialog has a field for
    // retyping it.
    const std::pair<int, const char*> entries[] = {
        {1145, "old secret"}, {1143, "brand new"}, {1144, "brand new"}};  // old, new, retyped
    for (const auto& [id, text] : entries)
      static_cast<wxTextCtrl*>(dialog->Control(id))->SetValue(text);
    wxWindow* ok = dialog->Control(kDlgResultOk);
    // Checked after the fields are filled; the event below is sent directly and would not by
    // itself show that a user could press OK.
    ASSERT_TRUE(ok->IsEnabled());
    wxCommandEvent event(wxEVT_BUTTON, kDlgResultOk);
    event.SetEventObject(ok);
    ok->GetEventHandler()->ProcessEvent(event);
  });
  host.Click(CPageUserCertificates::kIdChangePassphrase);
  // The checks inside the callback count for nothing if the dialog never opened, so that is tested
  // separately.
  EXPECT_TRUE(seen);
  EXPECT_EQ(std::vector<std::string>{"Passphrase changed successfully."}, boxes.Texts());
  EXPECT_EQ("bob's dsa key", ReadsWith(Dir() + "/bob", "brand new"));
}

TEST_F(UserCertificatesPage, ImportPkcs12AsksTheBasesAndThePassphraseAndListsThePair) {
  kvtest::TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  kvtest::TestPki::Issued dave;
  ASSERT_TRUE(pki.Issue("dave", {}, &dave)) << pki.error();
  const std::string pfx = source_->file("dave.pfx");
  // The root certificate goes into the file too, so the import has a CA certificate to store
  // besides dave's pair.
  ASSERT_TRUE(pki.OpenSsl({"pkcs12", "-export", "-inkey", dave.key, "-in", dave.cert,
                           "-certfile", pki.RootCert(), "-passout", "pass:pw", "-out", pfx}))
      << pki.error();
  const std::string ca_dir = GetUserDirectory(kUserDirCACertificates);
  Host host;
  host.certs()->SetPkcs12Chooser([&] { return pfx; });
  Answers boxes;
  using certpagestest::AnswerTwoFields;
  // The answers are nested in the order the dialogs appear: the file's password, then the two base
  // names, then the passphrase for the new key, entered twice. Each one arranges the next, and the
  // first must be in place before the click.
  certpagestest::AnswerPassword("Password needed for PFX integrity check", "pw", [] {
    AnswerTwoFields("Import PKCS #12", "dave", "dave-ca", "user-certificates-pkcs12-names", [] {
      AnswerTwoFields("Enter Passhphrase", "key pass", "key pass",
                      "user-certificates-pkcs12-passphrase");
    });
  });
  host.Click(CPageUserCertificates::kIdImportPkcs12);
  EXPECT_EQ(std::vector<std::string>{}, boxes.Texts());
  EXPECT_EQ((std::vector<std::string>{"dave", "dave.crt"}), FolderNames(Dir()));
  // The second base name is used for the CA certificate, which goes to its own folder and has no
  // key.
  EXPECT_EQ((std::vector<std::string>{"dave-ca.crt"}), FolderNames(ca_dir));
  // Opening with "key pass" shows that the key was written under the passphrase entered in the
  // last dialog and not under the file's "pw". Its comment is empty.
  EXPECT_EQ("", ReadsWith(Dir() + "/dave", "key pass"));
  // The list is filled again with the new pair.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"dave", "x509v3-sign-rsa", ""}}), host.Rows());
  // SetUp empties only the user certificate folder, so this file would otherwise stay behind for
  // later tests.
  unlink((ca_dir + "/dave-ca.crt").c_str());
}

TEST_F(UserCertificatesPage, EnrollRunsTheEnrolmentWizard) {
  Host host;
  int runs = 0;
  // Counts the runs by reference to a local variable, so the hook must be taken out again before
  // the test returns.
  SetEnrollWizardHook([&](CEnrollWizard*) { ++runs; });
  kvtest::WhenModalOpen<CEnrollWizard>(
      [](CEnrollWizard*) { kvtest::SaveScreenshot("user-certificates-enroll"); });
  host.Click(CPageUserCertificates::kIdEnroll);
  SetEnrollWizardHook(nullptr);
  EXPECT_EQ(1, runs);
  // The wizard was not completed, so no key or certificate may appear in the folder.
  EXPECT_EQ(std::vector<std::string>{}, FolderNames(Dir()));
}

TEST_F(UserCertificatesPage, IsCreatableByName) {
  // wxWidgets looks the class up by its name and returns null if it is not registered for dynamic
  // creation. The object is made without a window or parent, so the test owns it and deletes it.
  wxObject* object = wxCreateDynamicObject("CPageUserCertificates");
  ASSERT_NE(nullptr, object);
  EXPECT_NE(nullptr, dynamic_cast<CPageUserCertificates*>(object));
  delete object;
}

}  // namespace

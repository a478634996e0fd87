// The certificates page under X, in the Settings dialog and on a page
// host: both tabs over certificates made by openssl, the buttons' states,
// importing a certificate with its key and a PKCS #12 package through the
// real prompts, Delete with and without the key, Change Passphrase, View,
// Enroll, and what OK keeps (the two check boxes, the import folder).
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/keys/enrollwizard_wx.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pagecertificates_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/authprompt_wx.h"
#include "client/shell/settingspages.h"
#include "platform/shellopen.h"
#include "tests/client/settingsdlg/cert_dialogs_test_util.h"
#include "tests/client/settingsdlg/key_pages_test_util.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_opener.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

// The page's title in the settings tree, by which OnSettingsPage selects it; kPageCertificates is
// the slot where the page is then expected.
constexpr int kCertificatesTitle = 61360;
using Id = CPageCertificates;
using Names = std::set<std::string>;
using Rows = std::vector<std::vector<std::string>>;
using keypagestest::Answers;
using keypagestest::FolderNames;
using keypagestest::Press;
using keypagestest::ReadsWith;

// Tests reach the page in two ways. OnCertificatesPage opens the real Settings dialog, for what
// depends on OK or Cancel; Host shows the page alone on a copy of the settings, for the buttons'
// work on the files. The certificates are issued once for the suite, while the two folders and the
// profile start fresh for each test.
class CertificatesPage : public settingstest::SettingsUserSuite {
 protected:
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    InstallSettingsDialog();
    pki_ = new kvtest::TestPki;
    ASSERT_TRUE(pki_->ok()) << pki_->error();
    // The common name is what the list shows under "Issued To"; the tests look for "Bob" there.
    kvtest::TestPki::IssueOptions bob;
    bob.subject = "/CN=Bob/O=Acme/C=FI";
    ASSERT_TRUE(pki_->Issue("bob", bob, &bob_)) << pki_->error();
  }
  static void TearDownTestSuite() {
    // Taken down in the reverse order of the set-up, before the base suite.
    delete pki_;
    pki_ = nullptr;
    SettingsUserSuite::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FreshProfileAt(GetUserDirectory(kUserDirBase) + "/certs.ssh"));
    // The user folders are shared by the whole suite, so certificates and keys left by the test
    // before are removed; the tests compare complete folder listings and row counts.
    for (const std::string& dir : {User(), Ca()})
      for (const std::string& name : FolderNames(dir)) unlink((dir + "/" + name).c_str());
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    FreeGlobalSettings();
  }

  static std::string User() { return GetUserDirectory(kUserDirUserCertificates); }
  static std::string Ca() { return GetUserDirectory(kUserDirCACertificates); }
  // Bob's certificate in UserCertificates with our key file beside it (the
  // shared RSA key under "old"), the root in CACertificates.
  static void PlaceBobAndRoot() {
    // The certificate and its key belong together by name: "bob.crt" and "bob". Delete and Change
    // Passphrase find the key file that way. The passphrase "old" and the comment "bob's key" are
    // what the passphrase test expects to meet.
    kvtest::WriteTextFile(User() + "/bob.crt", kvtest::ReadTextFile(bob_.cert));
    ASSERT_EQ(0, ssh_privkey_write(nullptr, (User() + "/bob").c_str(), "old", "bob's key",
                                   cryptotest::SharedRsaKey(), 0));
    kvtest::WriteTextFile(Ca() + "/root.crt", kvtest::ReadTextFile(pki_->RootCert()));
  }

  // The page is already shown when the constructor returns, so files have to be placed before a
  // Host is made if its first listing is to include them.
  struct Host : kvtest::PageHost {
    Host()
        : kvtest::PageHost([](CConfig* store) {
            return new CPageCertificates(store, nullptr, kPageCertificates);
          }) {
      Show();
    }
    CPageCertificates* certs() { return static_cast<CPageCertificates*>(page); }
    bool Enabled(int id) { return page->FindWindow(id)->IsEnabled(); }
    // Press fails on a disabled button, so each click also checks that the selection has enabled
    // it.
    void Click(int id) { Press(page, id); }
    // Makes the selection exactly `rows`: every row is deselected first, so a selection left from
    // an earlier step doesn't count.
    void Select(std::initializer_list<long> rows) {
      CListCtrlBase* list = certs()->GetList();
      for (long r = 0; r < list->GetItemCount(); ++r)
        list->SetItemState(r, 0, wxLIST_STATE_SELECTED);
      for (long r : rows) list->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      // The condition is never true, so this handles events for the full 50 ms and lets the
      // buttons follow the selection before one is pressed.
      kvtest::PumpUntil([] { return false; }, 50);
    }
  };

  // Reads the texts from the list of the current tab, as they are displayed, not from the page's
  // records.
  static Rows Shown(CPageCertificates* page) {
    Rows rows;
    CListCtrlBase* list = page->GetList();
    for (long r = 0; r < list->GetItemCount(); ++r) {
      std::string to, by, expires;
      ListReadRow(list, r, nullptr, {&to, &by, &expires});
      rows.push_back({to, by, expires});
    }
    return rows;
  }
  // Changes the tab as a click on it does (the notebook's own event).
  static void ChooseTab(CPageCertificates* page, int tab) {
    // SetSelection, unlike ChangeSelection, sends the notebook's change events, which the page
    // needs to follow the tab. GetList goes with the current tab, so callers fetch the list again
    // afterwards.
    page->GetTabs()->SetSelection(static_cast<size_t>(tab));
    kvtest::PumpUntil([&] { return page->CurrentTab() == tab; });
  }

  // The Settings dialog on the certificates page, left with `close`.
  static void OnCertificatesPage(int close, const std::function<void(CPageCertificates*)>& steps) {
    keypagestest::OnSettingsPage<CPageCertificates>(kCertificatesTitle, kPageCertificates, steps,
                                                    close);
  }

  inline static kvtest::TestPki* pki_ = nullptr;
  inline static kvtest::TestPki::Issued bob_;
};

TEST_F(CertificatesPage, TabsListBothFoldersAndTheButtonsFollowTabAndSelection) {
  PlaceBobAndRoot();
  // A .crt file that holds no certificate must not get a row; the count of one below depends on
  // that.
  kvtest::WriteTextFile(User() + "/junk.crt", "not a certificate");
  OnCertificatesPage(wxID_CANCEL, [](CPageCertificates* page) {
    wxNotebook* tabs = page->GetTabs();
    ASSERT_EQ(2u, tabs->GetPageCount());
    EXPECT_EQ("Personal", tabs->GetPageText(0));
    EXPECT_EQ("Trusted Certification Authorities", tabs->GetPageText(1));
    keypagestest::ExpectColumns(page->GetList(),
                                {{"Issued To", 120}, {"Issued By", 130}, {"Expiration Date", 90}});
    ASSERT_EQ(1u, Shown(page).size());
    EXPECT_EQ("Bob", Shown(page)[0][0]);
    EXPECT_EQ("KV Test Root", Shown(page)[0][1]);
    EXPECT_FALSE(Shown(page)[0][2].empty());
    EXPECT_FALSE(page->FindWindow(Id::kIdViewSystem)->IsEnabled());
    kvtest::SaveScreenshot("certificates-page-personal");

    // The last three fields are the expected states of Delete, View and Change Passphrase. All
    // three need a selection, and Change Passphrase also needs the Personal tab, so it stays off
    // for a selected CA certificate. Import and Enroll are expected to be enabled in every case.
    struct Case {
      int tab;
      bool select;
      bool del, view, change;
    } cases[] = {{0, false, false, false, false},
                 {0, true, true, true, true},
                 {1, false, false, false, false},
                 {1, true, true, true, false}};
    for (const Case& c : cases) {
      ChooseTab(page, c.tab);
      CListCtrlBase* list = page->GetList();
      ASSERT_EQ(1, list->GetItemCount());
      // The third argument is the mask: with a state of 0 it clears the selection, and with the
      // selected state it sets it.
      list->SetItemState(0, c.select ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
      kvtest::PumpUntil([] { return false; }, 50);
      SCOPED_TRACE(std::to_string(c.tab) + (c.select ? " selected" : ""));
      EXPECT_EQ(c.del, page->FindWindow(Id::kIdDelete)->IsEnabled());
      EXPECT_EQ(c.view, page->FindWindow(Id::kIdView)->IsEnabled());
      EXPECT_EQ(c.change, page->FindWindow(Id::kIdChangePassphrase)->IsEnabled());
      EXPECT_TRUE(page->FindWindow(Id::kIdImport)->IsEnabled());
      EXPECT_TRUE(page->FindWindow(Id::kIdEnroll)->IsEnabled());
    }
    // The root signed itself, so both names are the same. The expiry date is taken from the page,
    // as it depends on when the certificate was issued.
    EXPECT_EQ((Rows{{"KV Test Root", "KV Test Root", Shown(page)[0][2]}}), Shown(page));
    EXPECT_EQ(page->GetList()->GetParent(), page->GetTabs()->GetPage(1));
    kvtest::SaveScreenshot("certificates-page-trusted");
  });
}

TEST_F(CertificatesPage, ImportedPairIsListedAndTheFolderAndCheckBoxesOutliveOk) {
  kvtest::TempDir source;
  // The key lies beside the certificate under the same name without the extension; choosing only
  // x.crt must bring in both.
  kvtest::WriteTextFile(source.file("x.crt"), kvtest::ReadTextFile(bob_.cert));
  kvtest::WriteTextFile(source.file("x"), kvtest::ReadTextFile(bob_.key));
  std::string start;
  OnCertificatesPage(wxID_OK, [&](CPageCertificates* page) {
    Answers boxes;
    boxes.live_windows.insert(page);
    // Stands in for the file dialog: it notes the folder the dialog would start in and returns the
    // chosen path.
    page->SetFileChooser([&](const std::string& folder) {
      start = folder;
      return source.file("x.crt");
    });
    Press(page, Id::kIdImport);
    EXPECT_EQ(std::vector<std::string>{"Certificate and private key imported successfully."},
              boxes.Texts());
    EXPECT_EQ((Rows{{"Bob", "KV Test Root", Shown(page).at(0)[2]}}), Shown(page));
    for (int id : {Id::kIdDisableCrls, Id::kIdTrustSystemCas}) {
      auto* box = dynamic_cast<wxCheckBox*>(page->FindWindow(id));
      // Both boxes start off, so one click each must turn them on.
      kvtest::ClickWithMouse(box);
      EXPECT_TRUE(kvtest::PumpUntil([&] { return box->GetValue(); })) << id;
    }
  });
  // The dialog started in the home folder (the stored "\").
  EXPECT_EQ(getenv("HOME"), start);
  EXPECT_EQ((Names{"x", "x.crt"}), FolderNames(User()));
  // The folder of the chosen file has been kept, and it is checked in the global settings after OK
  // has closed the dialog.
  EXPECT_EQ(source.path(), GetSettings()->GetCString(setting::kImportDirectory));
  EXPECT_TRUE(GetSettings()->GetBool(setting::kDisableCRLs));
  EXPECT_TRUE(GetSettings()->GetBool(setting::kPKIIncludeSystemCAs));

  // The next import starts where the last one was; Cancel of the boxes'
  // page keeps the stored values.
  OnCertificatesPage(wxID_CANCEL, [&](CPageCertificates* page) {
    EXPECT_TRUE(dynamic_cast<wxCheckBox*>(page->FindWindow(Id::kIdDisableCrls))->GetValue());
    page->SetFileChooser([&](const std::string& folder) {
      start = folder;
      // An empty path means that no file was chosen, so this import adds nothing and only the
      // start folder is of interest.
      return std::string();
    });
    Press(page, Id::kIdImport);
    // Changes the box in the window only; Cancel must then leave the stored value true.
    dynamic_cast<wxCheckBox*>(page->FindWindow(Id::kIdDisableCrls))->SetValue(false);
  });
  EXPECT_EQ(source.path(), start);
  EXPECT_TRUE(GetSettings()->GetBool(setting::kDisableCRLs));
}

TEST_F(CertificatesPage, Pkcs12ImportAsksThePasswordAndTheKeysPassphrase) {
  kvtest::TempDir source;
  const std::string pfx = source.file("id.p12");
  // The package holds Bob's key and certificate and, as an extra certificate, the root; its
  // password is "pw".
  ASSERT_TRUE(pki_->OpenSsl({"pkcs12", "-export", "-inkey", bob_.key, "-in", bob_.cert, "-certfile",
                             pki_->RootCert(), "-passout", "pass:pw", "-out", pfx}))
      << pki_->error();
  Host host;
  host.certs()->SetFileChooser([&](const std::string&) { return pfx; });
  {
    Answers boxes;
    // Set up before the click, as the prompt is modal and Import doesn't return until it has been
    // answered.
    certpagestest::AnswerPassword("Password needed for PFX integrity check", "wrong");
    host.Click(Id::kIdImport);
    EXPECT_EQ(std::vector<std::string>{"PFX Integrity check failed."}, boxes.Texts());
  }
  Answers boxes;
  // The prompts come one after the other: the package password first, then the new passphrase for
  // the key, entered twice. The second answer is set up from within the first.
  certpagestest::AnswerPassword("Password needed for PFX integrity check", "pw", [] {
    certpagestest::AnswerTwoFields("Enter Passhphrase", "key pass", "key pass",
                                   "certificates-pkcs12-passphrase");
  });
  host.Click(Id::kIdImport);
  EXPECT_EQ(std::vector<std::string>{"PKCS #12 file imported successfully."}, boxes.Texts());
  // The files are named after the package, id.p12: the key becomes "id" and the certificate
  // "id.crt". The root lands in the CA folder, also as "id.crt".
  EXPECT_EQ((Names{"id", "id.crt"}), FolderNames(User()));
  EXPECT_EQ((Names{"id.crt"}), FolderNames(Ca()));
  // ReadsWith returns the key's comment, which is empty for a key from this package; the key opens
  // with the new passphrase, not with the package's "pw".
  EXPECT_EQ("", ReadsWith(User() + "/id", "key pass"));
  // Tab 0 is Personal and tab 1 the trusted authorities; one certificate in each, and none from
  // the attempt with the wrong password.
  EXPECT_EQ(1u, host.certs()->Records(0).size());
  EXPECT_EQ(1u, host.certs()->Records(1).size());
}

TEST_F(CertificatesPage, DeleteAsksAndRemovesTheKeyOnlyOnThePersonalTab) {
  PlaceBobAndRoot();
  Host host;
  {
    // Cancel is the reply, so both files must still be there afterwards.
    Answers boxes({IDCANCEL});
    host.Select({0});
    host.Click(Id::kIdDelete);
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ("Do you want to delete the selected certificate(s)?", boxes.shown[0].request.text);
    EXPECT_EQ("Confirm Delete", boxes.shown[0].request.caption);
    // Only the button type is compared; icon and other style bits are masked out.
    EXPECT_EQ(static_cast<unsigned>(MB_OKCANCEL), boxes.shown[0].request.style & MB_TYPEMASK);
  }
  EXPECT_EQ((Names{"bob", "bob.crt"}), FolderNames(User()));
  {
    Answers boxes({IDOK});
    host.Select({0});
    host.Click(Id::kIdDelete);
  }
  // On the Personal tab the key goes with its certificate.
  EXPECT_EQ(Names{}, FolderNames(User()));
  EXPECT_EQ(0, host.certs()->GetList()->GetItemCount());
  // A CA certificate named like a key pair keeps the file beside it.
  kvtest::WriteTextFile(Ca() + "/root", "not a key");
  ChooseTab(host.certs(), 1);
  {
    Answers boxes({IDOK});
    host.Select({0});
    host.Click(Id::kIdDelete);
  }
  // Only root.crt is removed here; the file "root" has the name a key would have, yet on this tab
  // it stays.
  EXPECT_EQ(Names{"root"}, FolderNames(Ca()));
}

TEST_F(CertificatesPage, ChangePassphraseRewritesTheCertificatesKey) {
  PlaceBobAndRoot();
  Host host;
  host.Select({0});
  std::vector<PassphraseChangeDialog> seen;
  // Takes the place of the passphrase dialog. The copy is kept before the fields are filled in, so
  // `seen` holds what the page passed. The first round answers with a wrong old passphrase and the
  // second with the right one, so the page has to ask again.
  host.certs()->SetPassphraseRunner([&](PassphraseChangeDialog* d) {
    seen.push_back(*d);
    d->old_passphrase = seen.size() == 1 ? "wrong" : "old";
    d->new_passphrase = "new";
    return true;
  });
  Answers boxes;
  host.Click(Id::kIdChangePassphrase);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("Change Passphrase for Private Key \"bob\"", seen[0].title);
  EXPECT_EQ("bob", seen[0].key_file);
  EXPECT_EQ("bob's key", seen[0].comment);
  // One box after the wrong passphrase and one after the change.
  ASSERT_EQ(2u, boxes.Texts().size());
  EXPECT_EQ("Passphrase changed successfully.", boxes.Texts()[1]);
  // The key opens with the new passphrase and has kept its comment.
  EXPECT_EQ("bob's key", ReadsWith(User() + "/bob", "new"));
}

TEST_F(CertificatesPage, ViewHandsTheFileToTheDesktopAndEnrollRunsTheWizard) {
  PlaceBobAndRoot();
  kvtest::RecordingOpener opener;
  // Puts a recording program in the place of the desktop's opener, so the test sees the path
  // without starting a viewer.
  platform::SetShellOpenProgram(opener.program());
  Host host;
  host.Select({0});
  host.Click(Id::kIdView);
  EXPECT_EQ(std::vector<std::string>{User() + "/bob.crt"}, opener.Arguments());
  // Without a desktop handler the configured program gets the path as its
  // one argument.
  kvtest::RecordingOpener program("viewer");
  // A program that doesn't exist makes the desktop handler fail, which is what sends View to the
  // configured program.
  platform::SetShellOpenProgram(program.folder() + "/missing");
  // Set on the global settings after the host has taken its copy, so the page has to read the
  // program from there when View is pressed.
  GetSettings()->SetString(setting::kApplicationToExecute, program.program().c_str());
  host.Click(Id::kIdView);
  EXPECT_EQ(std::vector<std::string>{User() + "/bob.crt"}, program.Arguments());
  platform::SetShellOpenProgram("");

  int runs = 0;
  SetEnrollWizardHook([&](CEnrollWizard*) { ++runs; });
  // The steps only take a picture; WhenModalOpen then cancels the wizard, which lets the click on
  // Enroll return.
  kvtest::WhenModalOpen<CEnrollWizard>(
      [](CEnrollWizard*) { kvtest::SaveScreenshot("certificates-enroll"); });
  host.Click(Id::kIdEnroll);
  // The hook refers to the local `runs`, so it has to be removed before the test ends.
  SetEnrollWizardHook(nullptr);
  EXPECT_EQ(1, runs);
  // A cancelled enrollment leaves no files behind.
  EXPECT_EQ((Names{"bob", "bob.crt"}), FolderNames(User()));
}

}  // namespace

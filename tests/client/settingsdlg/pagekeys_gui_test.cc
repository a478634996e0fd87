// The User Keys page in the real Settings dialog (opened on it through
// SelectSettingsPage and the Settings command): the rows over a folder of
// key files made by our key writer (an RSA and a DSA pair, a broken public
// file, lone files left out), the columns, the buttons per selection,
// sorting by a header, Delete, Change Passphrase, Import and Export through
// the file chooser, the identification file, and Add to Agent against the
// headless agent (disabled while no agent runs).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/filetransfer/filefolderdialog.h"
#include "client/keys/keygen.h"
#include "client/keys/keygenwizard_wx.h"
#include "client/keys/userkeys.h"
#include "client/session/sshhostkey.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pagekeys_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/authprompt_wx.h"
#include "client/shell/settingspages.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk.h"
#include "tests/client/settingsdlg/key_pages_test_util.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using keypagestest::Answers;
using keypagestest::FolderNames;
using keypagestest::ReadsWith;
using kvtest::PumpUntil;
using Rows = std::vector<std::vector<std::string>>;

// The title of the page in the tree (its SelectSettingsPage id).
constexpr int kUserKeysTitle = 33119;

// The public key blob of a public key file.
std::string BlobOf(const std::string& public_path) {
  // All three start out null or zero and the result of the read is not checked here, so a file
  // that gives no blob comes back as an empty string.
  unsigned char* blob = nullptr;
  size_t len = 0;
  char* comment = nullptr;
  ssh_key_blob_read(nullptr, public_path.c_str(), 1, &comment, &blob, &len, 0);
  // Key blobs are binary and may hold zero bytes, so the length is passed along. The copy has to
  // be made before the buffer is freed below.
  std::string bytes(reinterpret_cast<char*>(blob), blob ? len : 0);
  ssh_xfree(blob);
  ssh_xfree(comment);
  return bytes;
}

// The chooser answers with a folder and names; records what it was asked.
struct Chooser {
  // The lambda keeps `this` and its own copy of the reply, since the parameter is gone once the
  // constructor returns. The object must therefore stay at one address while it is installed. Each
  // request gets the same reply, however often the chooser opens.
  explicit Chooser(FileFolderAnswer reply) {
    previous_ = SetFileFolderDialogBackend([this, reply](const FileFolderRequest& request) {
      asked.push_back(request);
      return reply;
    });
  }
  // Putting the former backend back keeps a later dialog from calling the lambda with a dead
  // `this`. Nested choosers must end in reverse order, which block scopes give.
  ~Chooser() { SetFileFolderDialogBackend(previous_); }
  // One entry per opened chooser, in order. The cases check the size before they read entry 0.
  std::vector<FileFolderRequest> asked;
  FileFolderDialogBackend previous_;
};

// The key pairs are written once per suite into a folder of their own, and each case gets fresh
// copies in the user's key folder. A case may then delete or re-encrypt its files without changing
// what the next one sees. Most checks run inside `OnPage`, while the dialog is open; checks on the
// files left behind can follow it.
class UserKeysPage : public settingstest::SettingsUserSuite {
 protected:
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    InstallSettingsDialog();
    // This folder lies apart from the profile, so it also serves as the reference that imported
    // files are compared with.
    source_ = new kvtest::TempDir;
    // alpha: RSA without a passphrase; beta: DSA under "old secret".
    WritePair(source_->file("alpha"), cryptotest::SharedRsaKey(), "", "alpha rsa");
    WritePair(source_->file("beta"), cryptotest::SharedDsaKey(), "old secret", "beta dsa");
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
    SettingsUserSuite::TearDownTestSuite();
  }
  void SetUp() override {
    // A fatal failure here must end the setup, because the next step unlinks every name found in
    // the folder that `Dir()` gives.
    ASSERT_NO_FATAL_FAILURE(FreshProfileAt(GetUserDirectory(kUserDirBase) + "/keys.ssh"));
    // Every case starts from the same UserKeys: two pairs, a pair whose
    // public file is broken, a private file alone and a public file alone.
    for (const std::string& name : FolderNames(Dir())) unlink((Dir() + "/" + name).c_str());
    for (const char* name : {"alpha", "alpha.pub", "beta", "beta.pub"}) Place(name);
    // The private half is a good copy of alpha and only the public half is unreadable. That is why
    // the row expected for "broken" has type "?" but still shows the comment "alpha rsa".
    kvtest::WriteTextFile(Dir() + "/broken", kvtest::ReadTextFile(source_->file("alpha")));
    kvtest::WriteTextFile(Dir() + "/broken.pub", "not a key\n");
    // With no "lonely.pub" and no private "orphan" beside them, these two must never become rows,
    // and deleting or configuring the listed keys must leave them out.
    kvtest::WriteTextFile(Dir() + "/lonely", kvtest::ReadTextFile(source_->file("alpha")));
    kvtest::WriteTextFile(Dir() + "/orphan.pub", kvtest::ReadTextFile(source_->file("alpha.pub")));
  }
  void TearDown() override {
    // The picture is taken for failed cases only, while the settings are freed in either outcome.
    if (HasFailure()) kvtest::SaveScreenshot("user-keys-failed");
    FreeGlobalSettings();
  }

  // Writes the private file at `path` and the public one at `path` + ".pub", the naming by which
  // the page pairs files. The public key is derived from the private one, so the two always match.
  // The derived key is freed here; the private key stays with the caller, which passes shared test
  // keys. The ASSERT macros need a function that returns void.
  static void WritePair(const std::string& path, SshPrivateKey key, const char* passphrase,
                        const char* comment) {
    ASSERT_EQ(0, ssh_privkey_write(nullptr, path.c_str(), passphrase, comment, key, 0));
    SshPublicKey pub = ssh_private_key_derive_public_key(key);
    ASSERT_NE(nullptr, pub);
    ASSERT_EQ(0, ssh_pubkey_write(nullptr, (path + ".pub").c_str(), comment, pub, 0));
    ssh_public_key_free(pub);
  }
  static std::string Dir() { return GetUserDirectory(kUserDirUserKeys); }
  static void Place(const std::string& name) {
    kvtest::WriteTextFile(Dir() + "/" + name, kvtest::ReadTextFile(source_->file(name)));
  }
  // Works out the expected text from the file on disk, so no fingerprint is fixed in the cases. A
  // file that cannot be read goes in as a blob of size zero.
  static std::string Fingerprint(const std::string& public_path) {
    std::string blob = BlobOf(public_path);
    return keycheck_make_fingerprint(reinterpret_cast<const unsigned char*>(blob.data()),
                                     blob.size());
  }

  // Runs `steps` with the page that the open dialog shows. An ASSERT that fails inside `steps`
  // leaves only that lambda, so code after the `OnPage` call still runs. The page pointer is meant
  // for use within `steps` alone.
  void OnPage(const std::function<void(CPageKeys*)>& steps) {
    keypagestest::OnSettingsPage<CPageKeys>(kUserKeysTitle, kPageKeys, steps);
  }

  // Reads the rows in the order shown, each as type, file name, comment and fingerprint. `Names`
  // relies on the file name being at index 1.
  static Rows RowsOf(CPageKeys* page) {
    Rows rows;
    CListCtrlBase* list = page->GetList();
    for (long r = 0; r < list->GetItemCount(); ++r) {
      std::string type, name, comment, fingerprint;
      ListReadRow(list, r, nullptr, {&type, &name, &comment, &fingerprint});
      rows.push_back({type, name, comment, fingerprint});
    }
    return rows;
  }
  static std::vector<std::string> Names(CPageKeys* page) {
    std::vector<std::string> names;
    for (const auto& row : RowsOf(page)) names.push_back(row[1]);
    return names;
  }
  // Selects exactly the rows with these names, as the user's clicks would.
  static void Select(CPageKeys* page, std::initializer_list<const char*> names) {
    // The old selection is cleared first, so an empty list of names leaves nothing selected. A
    // name that is not shown selects nothing and raises no failure.
    CListCtrlBase* list = page->GetList();
    for (long r = 0; r < list->GetItemCount(); ++r)
      list->SetItemState(r, 0, wxLIST_STATE_SELECTED);
    std::vector<std::string> shown = Names(page);
    for (const char* name : names)
      for (long r = 0; r < static_cast<long>(shown.size()); ++r)
        if (shown[r] == name) list->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // The condition is never true, so this handles events for the whole timeout. The page gets its
    // selection events before the caller looks at the buttons.
    PumpUntil([] { return false; }, 30);
  }
  // The id must belong to a control on the page, as the window found is used without a null check.
  static bool Enabled(CPageKeys* page, int id) { return page->FindWindow(id)->IsEnabled(); }
  static void Press(CPageKeys* page, int id) { keypagestest::Press(page, id); }
  // A left click on the header of `column`, as the list reports it.
  static void ClickHeader(CPageKeys* page, int column) {
    // Sends the event straight to the list's handler. `ProcessEvent` returns after the handlers
    // have run, so the new order can be read at once without pumping. Columns count from 0: type
    // is 0 and the file name is 1.
    CListCtrlBase* list = page->GetList();
    wxListEvent event(wxEVT_LIST_COL_CLICK, list->GetId());
    event.SetEventObject(list);
    event.m_col = column;
    list->GetEventHandler()->ProcessEvent(event);
  }

  // Set only between the suite's setup and teardown; `Place` and the cases read through it.
  inline static kvtest::TempDir* source_ = nullptr;
};

TEST_F(UserKeysPage, ListsEveryPairWithTypeCommentAndFingerprint) {
  const std::string broken_print = "< Unable to generate fingerprint >";
  OnPage([&](CPageKeys* page) {
    // The lone private file and the lone public file are left out; the
    // broken public file gives "?" and no fingerprint.
    EXPECT_EQ((Rows{{"rsa", "alpha", "alpha rsa", Fingerprint(Dir() + "/alpha.pub")},
                    {"dsa", "beta", "beta dsa", Fingerprint(Dir() + "/beta.pub")},
                    {"?", "broken", "alpha rsa", broken_print}}),
              RowsOf(page));
    // Without this, two empty fingerprints would compare equal above and the row check would prove
    // little.
    EXPECT_FALSE(Fingerprint(Dir() + "/alpha.pub").empty());
    // The first row is selected.
    EXPECT_EQ(0, page->GetList()->GetSelectedIndex());
    keypagestest::ExpectColumns(page->GetList(), {{"Type", 40}, {"Private Key File Name", 120}, {"Comment", 400}, {"Fingerprint", 400}});
    // `GetLabel` keeps the "&" that marks the access key, so the expected texts carry it too and a
    // changed shortcut is noticed.
    const std::pair<int, const char*> labels[] = {
        {CPageKeys::kIdGenerate, "&Generate New Keypair..."},
        {CPageKeys::kIdDelete, "&Delete Keypair"},
        {CPageKeys::kIdExport, "&Export Keypair..."},
        {CPageKeys::kIdImport, "&Import Keypair..."},
        {CPageKeys::kIdView, "&View Public Key"},
        {CPageKeys::kIdChangePassphrase, "&Change Passphrase..."},
        {CPageKeys::kIdUpload, "&Upload Public Key..."},
        {CPageKeys::kIdAddToAgent, "Add to &Agent"},
        {CPageKeys::kIdConfigure, "Configure..."}};
    for (const auto& [id, label] : labels) {
      auto* button = dynamic_cast<wxButton*>(page->FindWindow(id));
      // Must be fatal, because the lines below use the pointer.
      ASSERT_NE(nullptr, button) << id;
      EXPECT_EQ(label, button->GetLabel()) << id;
      // Each button shows its whole text.
      EXPECT_GE(button->GetSize().x, button->GetBestSize().x) << label;
    }
    kvtest::SaveScreenshot("user-keys-page");
  });
}

TEST_F(UserKeysPage, ButtonsFollowTheSelection) {
  // No agent runs here: Add to Agent stays disabled.
  struct Case {
    std::initializer_list<const char*> rows;
    // `many` is the state of Delete, which needs at least one row; `one` is the state of the
    // buttons that need exactly one. With alpha and beta selected, Delete is on and Export is off.
    // The "broken" case shows that an unreadable public file does not change this.
    bool many, one;
  };
  const Case cases[] = {
      {{}, false, false}, {{"alpha"}, true, true}, {{"alpha", "beta"}, true, false},
      {{"broken"}, true, true}};
  OnPage([&](CPageKeys* page) {
    for (const Case& c : cases) {
      Select(page, c.rows);
      // Adds the number of selected rows to a failure message, so 2 points to the alpha and beta
      // case.
      SCOPED_TRACE(c.rows.size());
      EXPECT_EQ(c.many, Enabled(page, CPageKeys::kIdDelete));
      for (int id : {CPageKeys::kIdExport, CPageKeys::kIdView, CPageKeys::kIdChangePassphrase,
                     CPageKeys::kIdUpload})
        EXPECT_EQ(c.one, Enabled(page, id)) << id;
      EXPECT_FALSE(Enabled(page, CPageKeys::kIdAddToAgent));
      for (int id : {CPageKeys::kIdGenerate, CPageKeys::kIdImport, CPageKeys::kIdConfigure})
        EXPECT_TRUE(Enabled(page, id)) << id;
    }
  });
}

TEST_F(UserKeysPage, HeaderClicksSortAscendingThenDescendingAndKeepEachRowWhole) {
  OnPage([&](CPageKeys* page) {
    // Both row lists are sorted here in the test before they are compared, so the check ignores
    // the order and fails only if a row lost or swapped a text.
    Rows before = RowsOf(page);
    std::sort(before.begin(), before.end());
    // Type: "?", "dsa", "rsa"; file names in name order.
    ClickHeader(page, 0);
    // "?" comes before the letters in character order, so the types run "?", "dsa", "rsa" and the
    // names broken, beta, alpha.
    EXPECT_EQ((std::vector<std::string>{"broken", "beta", "alpha"}), Names(page));
    // A second click on the same header turns the order round.
    ClickHeader(page, 0);
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "broken"}), Names(page));
    // Another header starts ascending again; it does not take over the descending order that
    // column 0 had.
    ClickHeader(page, 1);
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "broken"}), Names(page));
    ClickHeader(page, 1);
    EXPECT_EQ((std::vector<std::string>{"broken", "beta", "alpha"}), Names(page));
    // A column the list does not have changes nothing.
    ClickHeader(page, 4);
    EXPECT_EQ((std::vector<std::string>{"broken", "beta", "alpha"}), Names(page));
    // Every row keeps its texts and its file: deleting the row now first
    // deletes that pair.
    Rows after = RowsOf(page);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
    Select(page, {"beta"});
    Answers boxes({IDYES});
    Press(page, CPageKeys::kIdDelete);
    // Looks in the folder and not in the list, so the files themselves must be gone.
    EXPECT_EQ(0u, FolderNames(Dir()).count("beta"));
    EXPECT_EQ(1u, FolderNames(Dir()).count("alpha"));
  });
}

TEST_F(UserKeysPage, DeleteAsksThenRemovesBothFilesOfEverySelectedPair) {
  OnPage([&](CPageKeys* page) {
    Select(page, {"alpha", "broken"});
    {
      // Each round has its own `Answers` in its own block, so the count of boxes starts at zero
      // again for the second press.
      Answers boxes({IDNO});
      Press(page, CPageKeys::kIdDelete);
      ASSERT_EQ(1u, boxes.shown.size());
      const MessageBoxRequest& question = boxes.shown[0].request;
      EXPECT_EQ("Do you want to delete the selected key(s)?\n(Both public and private keys will "
                "be deleted.)",
                question.text);
      EXPECT_EQ("Confirm Delete", question.caption);
      // The third of the Yes, No and Cancel buttons is the default, so pressing Enter without
      // reading deletes nothing. The masks pick out the button set, icon and default button and
      // ignore other style bits.
      EXPECT_EQ(static_cast<unsigned>(MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3),
                question.style & (MB_TYPEMASK | MB_ICONMASK | MB_DEFMASK));
    }
    // After No, all three rows are still there.
    EXPECT_EQ(3, page->GetList()->GetItemCount());
    {
      Answers boxes({IDYES});
      Press(page, CPageKeys::kIdDelete);
      EXPECT_EQ(1u, boxes.shown.size());
    }
    // Four files are gone, two for each selected pair. The lone files stay, although "lonely" has
    // the same content as the deleted "alpha".
    EXPECT_EQ((std::set<std::string>{"beta", "beta.pub", "lonely", "orphan.pub"}),
              FolderNames(Dir()));
    // Rows 0 and 2 were removed and beta moved up to row 0. The place of the last removed row, 2,
    // is now past the end, so the selection is clamped to 0.
    EXPECT_EQ(std::vector<std::string>{"beta"}, Names(page));
    // The row now at the last removed row's place (clamped) is selected.
    EXPECT_EQ(0, page->GetList()->GetSelectedIndex());
    // One row is selected again, and the buttons must have been updated for it after the deletion.
    EXPECT_TRUE(Enabled(page, CPageKeys::kIdView));
  });
}

TEST_F(UserKeysPage, ChangePassphraseAsksAboutAnEmptyOneAndWritesTheKey) {
  const std::string wrong =
      "Error reading the private key. Most likely the passphrase was incorrect.\n\nAlso note "
      "that changing the passphrase of a SSH1 private key is not supported.";
  const std::string empty_question =
      "You have entered an empty passphrase. Please note that this is not recommended.\nA "
      "private key without a passphrase can be used by anyone who can get access to the "
      "key.\n\nAre you sure that you want an empty passphrase?";
  // Kept outside the lambda because the file is read again after the dialog has closed.
  const std::string key = Dir() + "/beta";
  OnPage([&](CPageKeys* page) {
    Select(page, {"beta"});
    // Wrong, then an empty new one declined, then Cancel: unchanged.
    struct Reply {
      const char* old_passphrase;
      const char* new_passphrase;
    };
    // The first reply has a wrong old passphrase, which brings the error box. The second has the
    // right old one but an empty new one, which brings the question, answered No. The page asks
    // again after each, and the third call returns false as a Cancel. That makes three calls and
    // two boxes.
    const std::vector<Reply> replies = {{"guess", "x"}, {"old secret", ""}};
    size_t asked = 0;
    std::vector<std::string> shown;
    page->SetPassphraseRunner([&](PassphraseChangeDialog* d) {
      // Noted before the Cancel check, so the cancelled call is counted as well.
      shown.push_back(d->title + "|" + d->key_file + "|" + d->comment);
      if (asked == replies.size()) return false;
      d->old_passphrase = replies[asked].old_passphrase;
      d->new_passphrase = replies[asked].new_passphrase;
      ++asked;
      return true;
    });
    {
      // Taken in the order of the boxes: OK closes the error, No declines the empty passphrase.
      Answers boxes({IDOK, IDNO});
      Press(page, CPageKeys::kIdChangePassphrase);
      EXPECT_EQ((std::vector<std::string>{wrong, empty_question}), boxes.Texts());
      ASSERT_EQ(2u, boxes.shown.size());
      EXPECT_EQ("Empty Passphrase", boxes.shown[1].request.caption);
      EXPECT_EQ(static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION),
                boxes.shown[1].request.style & (MB_TYPEMASK | MB_ICONMASK));
    }
    EXPECT_EQ(3u, shown.size());
    EXPECT_EQ("Change Passphrase for Private Key \"beta\"|beta|beta dsa", shown.at(0));
    // The key still opens with the old passphrase, so none of the three rounds wrote to the file.
    EXPECT_EQ("beta dsa", ReadsWith(key, "old secret"));

    // The real dialog, filled and confirmed once open.
    page->SetPassphraseRunner(nullptr);
    // Shows that the steps below really ran; otherwise the checks inside them could be skipped
    // unnoticed.
    bool seen = false;
    // Has to be set up before the button is pressed, because the press does not return until the
    // modal dialog has closed.
    kvtest::WhenModalOpen<CDlgChangePassphrase>([&](CDlgChangePassphrase* dialog) {
      seen = true;
      kvtest::SaveScreenshot("user-keys-change-passphrase");
      const std::pair<int, const char*> entries[] = {
          {1145, "old secret"}, {1143, "brand new"}, {1144, "brand new"}};
      // `SetValue` sends a text event, as typing does, so the dialog can react to each entry. 1145
      // takes the current passphrase; 1143 and 1144 both take the new one.
      for (const auto& [id, text] : entries)
        static_cast<wxTextCtrl*>(dialog->Control(id))->SetValue(text);
      wxWindow* ok = dialog->Control(kDlgResultOk);
      // The event below goes directly to the handler and would get there even with the button
      // disabled, so the enabled state needs a check of its own.
      ASSERT_TRUE(ok->IsEnabled());
      wxCommandEvent event(wxEVT_BUTTON, kDlgResultOk);
      event.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(event);
    });
    Answers boxes;
    Press(page, CPageKeys::kIdChangePassphrase);
    EXPECT_TRUE(seen);
    ASSERT_EQ(std::vector<std::string>{"Passphrase changed successfully."}, boxes.Texts());
    EXPECT_EQ("Passphrase Changed", boxes.shown[0].request.caption);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONINFORMATION),
              boxes.shown[0].request.style & MB_ICONMASK);
  });
  // Read after the dialog has closed. The new passphrase opens the key and its comment has
  // survived, while the old one now gives "!", the result for a key that cannot be read.
  EXPECT_EQ("beta dsa", ReadsWith(key, "brand new"));
  EXPECT_EQ("!", ReadsWith(key, "old secret"));
}

TEST_F(UserKeysPage, ImportCopiesPairsThenShowsTheCountAndExportCopiesThePair) {
  // The "new-" prefix keeps the imported names apart from the alpha and beta already in the key
  // folder.
  kvtest::TempDir outside;
  for (const char* name : {"alpha", "alpha.pub", "beta", "beta.pub"})
    kvtest::WriteTextFile(outside.file(std::string("new-") + name),
                          kvtest::ReadTextFile(source_->file(name)));
  OnPage([&](CPageKeys* page) {
    {
      // Only the public file of one pair and both files of the other.
      Chooser chooser({IDOK, outside.path(), {"new-alpha.pub", "new-beta", "new-beta.pub"}});
      Answers boxes;
      Press(page, CPageKeys::kIdImport);
      ASSERT_EQ(1u, chooser.asked.size());
      const FileFolderRequest& asked = chooser.asked[0];
      EXPECT_EQ("Import Keypairs - Select Files", asked.title);
      EXPECT_TRUE(asked.open && asked.multiple && asked.must_exist && !asked.folder_mode);
      EXPECT_EQ(Dir(), asked.initial_folder);
      // Three files were chosen but the count is of pairs: "new-alpha.pub" stands for one, and
      // "new-beta" with "new-beta.pub" for the other.
      ASSERT_EQ(std::vector<std::string>{"2 key(s) succesfully imported.\n"}, boxes.Texts());
      EXPECT_EQ("Kelvarin SSH Client", boxes.shown[0].request.caption);
      EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION),
                boxes.shown[0].request.style & MB_ICONMASK);
    }
    // A row needs both files, so "new-alpha" in the list shows that its private file was copied
    // too, though only the public one was chosen.
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "broken", "new-alpha", "new-beta"}),
              Names(page));
    // The bytes are the same, so the import copies the key as it is, still under its old
    // passphrase.
    EXPECT_EQ(kvtest::ReadTextFile(source_->file("beta")),
              kvtest::ReadTextFile(Dir() + "/new-beta"));

    // Export of one pair into a folder of its own.
    kvtest::TempDir target;
    Select(page, {"beta"});
    {
      // The folder ends in a slash here, and the files must still land directly in it. No names
      // are given, since a folder is chosen.
      Chooser chooser({IDOK, target.path() + "/", {}});
      Answers boxes;
      Press(page, CPageKeys::kIdExport);
      ASSERT_EQ(1u, chooser.asked.size());
      EXPECT_TRUE(chooser.asked[0].folder_mode);
      EXPECT_EQ("Select Folder", chooser.asked[0].title);
      EXPECT_TRUE(boxes.shown.empty());
    }
    EXPECT_EQ((std::set<std::string>{"beta", "beta.pub"}), FolderNames(target.path()));
    struct stat st{};
    ASSERT_EQ(0, stat(target.file("beta").c_str(), &st));
    // An exported private key may be read and written by its owner only.
    EXPECT_EQ(0600u, st.st_mode & 0777);
  });
}

TEST_F(UserKeysPage, ConfigureWritesTheIdentificationFileOfEveryListedKey) {
  const std::string file = GetUserDirectory(kUserDirBase) + "/identification";
  // Removed first, so that finding no file after Cancel proves that Cancel wrote nothing.
  unlink(file.c_str());
  OnPage([&](CPageKeys* page) {
    // Only beta is selected, yet the file expected at the end names alpha, beta and broken: the
    // command goes by the listed rows, not the selection.
    Select(page, {"beta"});
    {
      Answers boxes({IDCANCEL});
      Press(page, CPageKeys::kIdConfigure);
      EXPECT_EQ(1u, boxes.shown.size());
    }
    EXPECT_NE(0, access(file.c_str(), F_OK));
    // The first OK accepts the question and the second closes the success message.
    Answers boxes({IDOK, IDOK});
    Press(page, CPageKeys::kIdConfigure);
    ASSERT_EQ(2u, boxes.shown.size());
    EXPECT_EQ("Command line client velterm2.exe keys", boxes.shown[0].request.caption);
    EXPECT_EQ("The \"identification\" file was written successfully.\n\nYou can now try "
              "velterm2.exe with public key authentication.",
              boxes.shown[1].request.text);
  });
  // Lines end in CR LF. Every listed pair has an entry relative to the base folder, even "broken"
  // with its unreadable public file; "lonely" and "orphan" have none.
  EXPECT_EQ(
      "#This file lists the keys that the command line client velterm2.exe offers\r\n"
      "#to the server in public key authentication.\r\n"
      "#This file is only used by velterm2.exe.\r\n"
      "#\r\n"
      "#Format of entries is:\r\n"
      "#  IdKey UserKeys/<my_private_key>\r\n"
      "#  CertKey UserCertificates/<my_private_key>\r\n"
      "\r\n"
      "IdKey UserKeys/alpha\r\n"
      "IdKey UserKeys/beta\r\n"
      "IdKey UserKeys/broken\r\n",
      kvtest::ReadTextFile(file));
}

TEST_F(UserKeysPage, AddToAgentHandsTheKeyToTheRunningAgent) {
  kvtest::AgentDirs dirs;
  // The page finds the agent where the agent made its socket.
  const std::string runtime = dirs.runtime();
  // Stays in force to the end of the case, so both openings of the page look in the same place and
  // differ only in whether an agent runs.
  kvtest::EnvScope env("XDG_RUNTIME_DIR", runtime.c_str());
  OnPage([&](CPageKeys* page) {
    Select(page, {"alpha"});
    EXPECT_FALSE(Enabled(page, CPageKeys::kIdAddToAgent));
  });

  kvtest::AgentProcess agent(dirs, {"--passphrase", "agent secret"});
  // The page must not open before the agent reports that it is ready, or the button could still be
  // disabled.
  ASSERT_TRUE(agent.WaitForLine("READY", 30000)) << agent.DebugText();
  OnPage([&](CPageKeys* page) {
    Select(page, {"alpha"});
    ASSERT_TRUE(Enabled(page, CPageKeys::kIdAddToAgent));
    // Has to live through the wait below, since the result box comes after `Press` has returned.
    Answers boxes;
    Press(page, CPageKeys::kIdAddToAgent);
    // The agent answers later.
    EXPECT_TRUE(PumpUntil([&] { return !boxes.shown.empty(); }, 30000));
    EXPECT_EQ(std::vector<std::string>{"Key successfully added to Kelvarin SSH Agent."},
              boxes.Texts());
  });
  // Asks the agent from a separate process, so the check does not depend on what the page
  // reported.
  kvtest::CommandResult list =
      kvtest::RunCommand({kvtest::AgentToolPath("kv_agent_client"), "list"}, dirs.EnvEntries());
  // The agent keeps the key's comment, and the file name as the key's name.
  EXPECT_NE(std::string::npos,
            list.output.find("KEY blob=" + kvtest::ToHex(BlobOf(Dir() + "/alpha.pub")) +
                             " lifetime=-1 ssh1=1 comment=alpha rsa\n"))
      << list.output;
  // The listing is checked for the blob and comment; the name "alpha" is looked for in the agent's
  // log.
  bool named = false;
  for (const std::string& line : agent.LinesWith("LOG"))
    named = named || line.find("Adding private keypair (alpha)") != std::string::npos;
  EXPECT_TRUE(named) << agent.DebugText();
  EXPECT_EQ(0, agent.Stop());
}

TEST_F(UserKeysPage, GenerateRunsTheWizardToFinishAndTheNewPairIsListed) {
  bool wizard_ran = false;
  SetKeygenWizardHook([&](CKeygenWizard* wizard) {
    // The hook gets the wizard before it is on screen, so the steps are put off until events are
    // handled, while `Press` below is still waiting for the wizard to end. `wizard` is captured by
    // value because the hook's parameter is gone by then.
    wxTheApp->CallAfter([&, wizard] {
      wizard_ran = true;
      EXPECT_TRUE(kvtest::WaitUntilPlaced(wizard, 10000)) << "the wizard did not show";
      // The wizard uses one button for Next and Finish, so the same press also ends it on the last
      // page.
      auto next = [&] { keypagestest::Press(wizard, wxID_FORWARD); };
      next();  // the start page
      ASSERT_EQ(wizard->CurrentKeygenPage(), wizard->PropertiesPage());
      wizard->PropertiesPage()->TypeChoice()->SetStringSelection("RSA");
      wizard->PropertiesPage()->LengthChoice()->SetStringSelection("2048");
      next();
      // Next is enabled once the key is made. The time to find RSA primes varies a lot, hence the
      // long limit.
      ASSERT_TRUE(PumpUntil([&] { return wizard->NextButton()->IsEnabled(); }, 120000));
      next();
      CPageKeygenPassphrase* passphrase = wizard->PassphrasePage();
      ASSERT_EQ(wizard->CurrentKeygenPage(), passphrase);
      // A bare name with no folder; the pair is then expected in the user's key folder.
      passphrase->FileName()->SetValue("generated");
      passphrase->Passphrase()->SetValue("page pass");
      passphrase->Again()->SetValue("page pass");
      next();
      ASSERT_EQ(wizard->CurrentKeygenPage(), wizard->FinishPage());
      next();  // Finish
    });
  });
  OnPage([&](CPageKeys* page) {
    Answers boxes;
    Press(page, CPageKeys::kIdGenerate);
    EXPECT_TRUE(wizard_ran);
    // Reports a wizard that is still open and ends it, so that it does not stay modal over the
    // rest of the case.
    if (auto* left = kvtest::OpenModal<CKeygenWizard>()) {
      ADD_FAILURE() << "the wizard stayed open";
      left->EndModal(wxID_CANCEL);
    }
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "broken", "generated"}), Names(page));
    Rows rows = RowsOf(page);
    // `at(3)` throws if the new row is missing, where plain indexing would read past the end.
    EXPECT_EQ("rsa", rows.at(3)[0]);
    EXPECT_EQ(Fingerprint(Dir() + "/generated.pub"), rows.at(3)[3]);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.Texts().front();
  });
  // The hook refers to the local `wizard_ran`, so it must not outlast this case.
  SetKeygenWizardHook(nullptr);
  ShutdownKeyGeneration();
  // The file opens with the passphrase typed in the wizard, and its comment starts with the chosen
  // size and type. Only those 15 characters are compared; the rest of the comment is left open.
  EXPECT_EQ("[2048-bit rsa, ", ReadsWith(Dir() + "/generated", "page pass").substr(0, 15));
}

}  // namespace

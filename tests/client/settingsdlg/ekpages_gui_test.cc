// The token pages and the agent keys page in the real Settings dialog (each
// opened by its tree title and the Settings command, as the program does)
// over the running external-key layer: a token provider of a test type
// stands in for a token, the agent is the headless agent program.
//   - configuration: Add builds the initialization string from the DLL,
//     OK stores the entry and the token settings, the seconds field
//     refuses 60001; Edit takes an entry apart, another type is edited
//     whole; Remove; entries behind an unreadable one survive a save;
//   - status: the provider with its keys and certificate, the usage text,
//     Disable greys the subtree and disables the provider, Enable turns
//     both back, View hands the certificate's bytes to the viewer;
//   - agent keys: only the agent's keys, and Go to Agent asks the agent
//     for its window.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <functional>
#include <string>
#include <vector>

#include "client/keys/ekproviderdlg_wx.h"
#include "client/session/externalkeys.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pagecadrelle_wx.h"
#include "client/settingsdlg/pageekconfig_wx.h"
#include "client/settingsdlg/pageekstatus_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "platform/shellopen.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/crypto/sshexternalkey.h"
#include "qsh32/crypto/sshpkcs11.h"
#include "tests/client/session/agent_test_support.h"
#include "tests/client/settingsdlg/key_pages_test_util.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_opener.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_token.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "wxcommon/hyperlink_wx.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using keypagestest::Answers;
using keypagestest::Press;
using kvtest::PumpUntil;

// SelectSettingsPage takes one of these title ids and sets CurrentSettingsPage; OnPage then
// compares that with the page index the test expects, so id and index must name the same page.
constexpr int kStatusTitle = 61339;
constexpr int kConfigurationTitle = 61336;
constexpr int kAgentKeysTitle = 3157;
// The provider dialog gets this path as typed text, and the status test puts it in the provider's
// string. TestToken never loads the library, so with the test type it is no more than text.
const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
// Registration, the redirect of "PKCS #11" entries and the removal in TearDown must all use this
// same name.
const char kTestType[] = "ektesttoken";

// The token of the test provider type: its keys as the layer lists them,
// and whether the layer last enabled it.
struct TestKey {
  // `id` becomes the last part of the key path that GetKeyInfo builds, so it should differ between
  // the keys of one test.
  std::string id, label;
  // A bit set. The status test expects 7 to read "Authentication, Encryption, Signatures" and 5 to
  // read "Authentication, Signatures", so the bit worth 2 is encryption; 0 gives a usage text
  // without words.
  unsigned int usage;
  // DER bytes, or empty for a key without a certificate. A key that has them gets a certificate
  // item below it in the status tree.
  std::string certificate;
};
// Global because the layer creates the provider through the registered factory, which receives
// just the string and the site. SetUp empties it, and a test fills it before it calls
// EkInitialize.
std::vector<TestKey> g_keys;
// One element per SetEnabled call, in order, so a test can see both the values and that no extra
// call was made.
std::vector<bool> g_enabled_calls;

// Lists the keys of g_keys and records SetEnabled. Key pairs and certificates by index are
// refused, so tests with this type can list, show and switch keys but cannot sign with them.
class TestToken : public SshExternalKeyProvider {
 public:
  // The factory passes the site's name here; it becomes the front part of every key path of this
  // provider.
  explicit TestToken(std::string name) : name_(std::move(name)) {}
  bool WaitingForKeys() override { return false; }
  bool GetKeyPair(unsigned int, SshPublicKey*, SshPrivateKey*) override { return false; }
  bool GetCertificate(unsigned int, std::string*, SshPrivateKey*, std::string*) override {
    return false;
  }
  std::string KeyPathOf(SshPrivateKey) override { return ""; }
  bool IsAgentKeyPath(const std::string&) override { return false; }
  std::string LabelOf(SshPrivateKey) override { return ""; }
  bool PrivateKeyAvailable(const std::string&) override { return false; }
  // Answers from g_keys by position. With three keys, indexes 0 to 2 fill `info` and 3 returns
  // false, which marks the end of the list. The certificate comes along here, although
  // GetCertificate refuses.
  bool GetKeyInfo(unsigned int index, SshEkKeyInfo* info) override {
    if (index >= g_keys.size()) return false;
    info->key_path = name_ + "SER1/" + g_keys[index].id;
    info->label = g_keys[index].label;
    info->usage = g_keys[index].usage;
    info->certificate = g_keys[index].certificate;
    return true;
  }
  // Records the call and changes nothing else: GetKeyInfo goes on listing the keys of a disabled
  // provider.
  void SetEnabled(bool enabled) override { g_enabled_calls.push_back(enabled); }

 private:
  std::string name_;
};

// A certificate's DER bytes for CN=Bob,O=Acme,C=FI, made by openssl.
std::string BobCertificate(const kvtest::TempDir& dir) {
  const std::string der = dir.file("bob.der");
  // -nodes leaves the private key without a passphrase, so openssl has nothing to ask for. The
  // subject is given as C, O, CN, while the status page shows it in reverse, as
  // CN=Bob,O=Acme,C=FI.
  kvtest::CommandResult made = kvtest::RunCommand(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
       "-nodes", "-keyout", dir.file("bob.key"), "-subj", "/C=FI/O=Acme/CN=Bob", "-days", "2",
       "-outform", "DER", "-out", der});
  // A fatal assertion cannot be used in a function that returns a value, so this one only records
  // the failure; the caller asserts that the bytes are not empty.
  EXPECT_EQ(0, made.status) << made.output;
  return kvtest::ReadTextFile(der);
}

// SetUp gives each test a fresh profile and the test provider type, but starts no layer. A test
// adds its providers and calls EkInitialize itself, then works on a page through OnPage; TearDown
// takes the layer and the type away again.
class EkPages : public settingstest::SettingsUserSuite {
 protected:
  // This hides the base class's function of the same name, so the base has to be called
  // explicitly; its setup runs before the Settings dialog is installed.
  static void SetUpTestSuite() {
    SettingsUserSuite::SetUpTestSuite();
    InstallSettingsDialog();
  }
  void SetUp() override {
    // The macro ends SetUp when the helper fails fatally; a plain call would carry on without a
    // usable profile.
    ASSERT_NO_FATAL_FAILURE(FreshProfileAt(GetUserDirectory(kUserDirBase) + "/ek.ssh"));
    g_keys.clear();
    g_enabled_calls.clear();
    // "PKCS #11" entries go to the test type.
    EkSetTokenProviderTypeForTesting(kTestType);
    // Registered anew for each test because TearDown removes it. The factory hands the new
    // provider to the layer, and nothing in the tests deletes it.
    ssh_client_ek_register_type(
        kTestType,
        [](const char* init, SshEkProviderSite* site) -> SshExternalKeyProvider* {
          // This text is what the status tree shows for the provider. The string "dll(x.so)
          // slots(0) " gives "Test token (dll(x.so) slots(0) )", with the string's last blank kept
          // before the bracket.
          site->text = std::string("Test token (") + init + ")";
          return new TestToken(site->name);
        },
        false);
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    // The layer ends before its type is unregistered, so no provider of the type is in use when
    // the factory goes. Some tests have already called EkDestroy, so this can be a second call.
    EkDestroy();
    // A null factory takes the type out of the register; the next SetUp puts it back.
    ssh_client_ek_register_type(kTestType, nullptr, false);
    EkSetTokenProviderTypeForTesting(nullptr);
    FreeGlobalSettings();
  }

  // Opens the Settings dialog on the page with the tree title, runs
  // `steps` and leaves the dialog with `close` (OK or Cancel).
  template <class Page>
  void OnPage(int title, int index, int close, const std::function<void(Page*, CDlgSettings*)>& steps) {
    // Cleared first, since a test may open the same page twice and a value left from the first
    // time would satisfy the check below without SelectSettingsPage doing anything.
    CurrentSettingsPage = 0;
    SelectSettingsPage(title);
    ASSERT_EQ(index, CurrentSettingsPage);
    // The callback runs while the modal dialog is open, and the call returns after the dialog has
    // closed. Whatever a test checks after OnPage is therefore the state that OK or Cancel left
    // behind.
    bool opened = settingstest::RunSettingsCommand([&](CDlgSettings* dialog) {
      auto* page = dynamic_cast<Page*>(dialog->GetPage(index));
      // Not a fatal assertion: that would leave the callback before the dialog is closed, and the
      // modal loop would go on.
      EXPECT_NE(nullptr, page);
      // A fatal assertion inside `steps` returns from `steps` alone, so the dialog is still closed
      // by the next line.
      if (page) steps(page, dialog);
      // `steps` may already have ended the dialog, in which case there is no button left to press.
      if (dialog->IsModal()) Press(dialog, close);
    });
    EXPECT_TRUE(opened) << "the Settings dialog did not open";
  }

  // The stored provider entries in list order, each as "type=string=flag". ListGetAt returns null
  // past the last entry, which ends the loop.
  static std::vector<std::string> Entries() {
    std::vector<std::string> entries;
    for (int i = 0; const char* e = GetSettings()->ListGetAt(setting::kProviders, i); ++i)
      entries.push_back(e);
    return entries;
  }
  // The configuration list as text, one {type, string, enabled} triple per row; the last is the
  // column's "Yes" or "No", not the stored 1 or 0.
  static std::vector<std::vector<std::string>> Rows(CListCtrlBase* list) {
    std::vector<std::vector<std::string>> rows;
    for (long r = 0; r < list->GetItemCount(); ++r) {
      std::string type, init, enabled;
      ListReadRow(list, r, nullptr, {&type, &init, &enabled});
      rows.push_back({type, init, enabled});
    }
    return rows;
  }
  // The id must belong to a text control below `parent`. The value is returned as UTF-8 so that it
  // compares with plain string literals.
  static std::string Text(wxWindow* parent, int id) {
    return dynamic_cast<wxTextCtrl*>(parent->FindWindow(id))->GetValue().utf8_string();
  }
  // wxWidgets also reports a control as disabled when one of its parents is, so this tells what
  // the user can really operate.
  static bool Enabled(wxWindow* parent, int id) { return parent->FindWindow(id)->IsEnabled(); }

  // Sends real pointer moves and key strokes. They go to whatever is under the pointer or has the
  // focus, which is why tests wait for the effect of a click before the next step.
  wxUIActionSimulator sim_;
};

// Three levels nest here: the Settings dialog, the provider dialog opened by Add, and the message
// box for the refused number. The stored settings are checked only after OK has closed the
// outermost one.
TEST_F(EkPages, AddBuildsTheStringFromTheDllAndOkStoresTheEntryAndTheTokenSettings) {
  // Set up before the dialog opens, because the refused number raises a message box that has to be
  // answered and its text kept.
  Answers boxes;
  OnPage<CPageEkConfiguration>(
      kConfigurationTitle, kPageEkConfiguration, wxID_OK,
      [&](CPageEkConfiguration* page, CDlgSettings* dialog) {
        boxes.live_windows.insert(page);
        keypagestest::ExpectColumns(page->GetList(),
                                    {{"Provider type", 100}, {"Initialization string", 150},
                                     {"Enabled", 80}});
        EXPECT_EQ(0, page->GetList()->GetItemCount());
        // With no row in the list there is nothing to edit or remove, and the seconds and
        // reconnect controls depend on the disconnect box, which is still off.
        for (int id : {CPageEkConfiguration::kIdEdit, CPageEkConfiguration::kIdRemove,
                       CPageEkConfiguration::kIdSeconds, CPageEkConfiguration::kIdSecondsLabel,
                       CPageEkConfiguration::kIdReconnect})
          EXPECT_FALSE(Enabled(page, id)) << id;

        // Armed before Add is pressed. The provider dialog is modal, so Press does not return
        // until it has closed, and the work on it has to happen from within that call.
        kvtest::WhenModalOpen<CDlgExternalKeyProvider>([&](CDlgExternalKeyProvider* provider) {
          auto* type = dynamic_cast<wxChoice*>(provider->FindWindow(CDlgExternalKeyProvider::kIdType));
          EXPECT_EQ(0, type->GetSelection());
          EXPECT_EQ("PKCS #11", type->GetString(0));
          auto* init = dynamic_cast<wxTextCtrl*>(
              provider->FindWindow(CDlgExternalKeyProvider::kIdInitString));
          // For this type the string is derived from the part fields, so the user cannot type into
          // it directly.
          EXPECT_FALSE(init->IsEditable());
          EXPECT_TRUE(dynamic_cast<wxCheckBox*>(
                          provider->FindWindow(CDlgExternalKeyProvider::kIdEnabled))->GetValue());
          settingstest::TypeIntoField(
              sim_, dynamic_cast<wxTextCtrl*>(provider->FindWindow(CDlgExternalKeyProvider::kIdDll)),
              kModule);
          // The string follows the typed DLL: "dll(", the path, ") slots(0) ", with slot 0 as the
          // default. After the last blank come the additional parameters, which are empty here;
          // with "x" the same form reads "slots(3) x".
          EXPECT_EQ(std::string("dll(") + kModule + ") slots(0) ",
                    Text(provider, CDlgExternalKeyProvider::kIdInitString));
          EXPECT_EQ("0", Text(provider, CDlgExternalKeyProvider::kIdSlots));
          kvtest::SaveScreenshot("provider-dialog");
          Press(provider, wxID_OK);
        });
        Press(page, CPageEkConfiguration::kIdAdd);
        EXPECT_EQ(Rows(page->GetList()),
                  (std::vector<std::vector<std::string>>{
                      {"PKCS #11", std::string("dll(") + kModule + ") slots(0) ", "Yes"}}));
        // The new row's texts are shown whole.
        EXPECT_EQ(std::vector<std::string>{}, kvtest::TextsCutShort(page->GetList()));

        // The disconnect box enables the seconds and the reconnect box.
        auto* disconnect =
            dynamic_cast<wxCheckBox*>(page->FindWindow(CPageEkConfiguration::kIdDisconnect));
        kvtest::ClickWithMouse(disconnect);
        // The click is handled by the event loop, so the box must be seen ticked before the
        // controls that depend on it are checked.
        ASSERT_TRUE(PumpUntil([&] { return disconnect->GetValue(); }));
        EXPECT_TRUE(Enabled(page, CPageEkConfiguration::kIdSeconds));
        EXPECT_TRUE(Enabled(page, CPageEkConfiguration::kIdReconnect));
        kvtest::SaveScreenshot("configuration-page");

        // 60001 is refused and keeps the dialog open.
        auto* seconds =
            dynamic_cast<wxTextCtrl*>(page->FindWindow(CPageEkConfiguration::kIdSeconds));
        // One above the upper limit, so the check is made right at the border.
        settingstest::TypeIntoField(sim_, seconds, "60001");
        Press(dialog, wxID_OK);
        EXPECT_EQ(std::vector<std::string>{"Please enter an integer between 0 and 60000."},
                  boxes.Texts());
        // Press has returned and the dialog is still modal, so OK was refused rather than carried
        // out.
        EXPECT_TRUE(dialog->IsModal());
        // The limit itself is accepted: OnPage presses OK after these steps, and the checks below
        // find 60000 stored.
        settingstest::TypeIntoField(sim_, seconds, "60000");
      });
  // An entry is the type, "=", the string, "=" and the flag. The string ends in a blank, hence
  // "slots(0) =1".
  EXPECT_EQ(Entries(),
            std::vector<std::string>{std::string("PKCS #11=dll(") + kModule + ") slots(0) =1"});
  EXPECT_TRUE(GetSettings()->GetBool(setting::kDisconnectOnRemove));
  EXPECT_EQ(60000, GetSettings()->GetInt(setting::kSecondsToWaitBeforeDisconnecting));
  // The reconnect box was enabled but never ticked, so it is stored as false.
  EXPECT_FALSE(GetSettings()->GetBool(setting::kReconnectOnInsert));
}

// Edit fills the parts from the row's string without changing it; a type
// the dialog does not know keeps its parts disabled and its string
// editable.  Remove empties the list; the entries behind an unreadable
// one are written back after the rows.
TEST_F(EkPages, EditTakesTheStringApartRemoveEmptiesAndUnreadableEntriesSurvive) {
  // "junk" has no "=" and cannot be split into type, string and flag. The entry after it is well
  // formed, which shows what happens to readable entries behind an unreadable one.
  for (const char* e : {"PKCS #11=dll(pk.dll) slots(3) x=1", "Other=whole string=0", "junk",
                        "PKCS #11=dll(late.so) slots(0) =1"})
    GetSettings()->ListAdd(setting::kProviders, e);
  OnPage<CPageEkConfiguration>(
      kConfigurationTitle, kPageEkConfiguration, wxID_OK,
      [&](CPageEkConfiguration* page, CDlgSettings*) {
        CListCtrlBase* list = page->GetList();
        // Four entries give two rows: reading stops at "junk", so the late.so entry is not shown
        // either. The flags 1 and 0 appear as "Yes" and "No".
        ASSERT_EQ(Rows(list), (std::vector<std::vector<std::string>>{
                                  {"PKCS #11", "dll(pk.dll) slots(3) x", "Yes"},
                                  {"Other", "whole string", "No"}}));
        // What the provider dialog showed, copied out while it was open; its controls cannot be
        // read after OK has closed it.
        struct Seen {
          std::string dll, slots, extra, init;
          int type;
          bool parts_enabled, init_editable, enabled;
        };
        auto edit = [&](long row, Seen* seen) {
          ListSelectRow(list, row);
          // The selection is made in code, so the page is told to bring its buttons in line with
          // it before Edit is pressed.
          page->UpdateControls();
          kvtest::WhenModalOpen<CDlgExternalKeyProvider>([&](CDlgExternalKeyProvider* d) {
            seen->dll = Text(d, CDlgExternalKeyProvider::kIdDll);
            seen->slots = Text(d, CDlgExternalKeyProvider::kIdSlots);
            seen->extra = Text(d, CDlgExternalKeyProvider::kIdAdditional);
            seen->init = Text(d, CDlgExternalKeyProvider::kIdInitString);
            seen->type =
                dynamic_cast<wxChoice*>(d->FindWindow(CDlgExternalKeyProvider::kIdType))->GetSelection();
            seen->parts_enabled = Enabled(d, CDlgExternalKeyProvider::kIdDll);
            seen->init_editable = dynamic_cast<wxTextCtrl*>(
                d->FindWindow(CDlgExternalKeyProvider::kIdInitString))->IsEditable();
            seen->enabled = dynamic_cast<wxCheckBox*>(
                d->FindWindow(CDlgExternalKeyProvider::kIdEnabled))->GetValue();
            // OK and not Cancel, so that the dialog's values are written back to the row; the
            // comparison of the rows further down then proves that this changed nothing.
            Press(d, wxID_OK);
          });
          Press(page, CPageEkConfiguration::kIdEdit);
        };
        Seen first, other;
        edit(0, &first);
        // The string "dll(pk.dll) slots(3) x" is taken apart into the DLL pk.dll, the slots 3 and
        // the additional text x.
        EXPECT_EQ("pk.dll", first.dll);
        EXPECT_EQ("3", first.slots);
        EXPECT_EQ("x", first.extra);
        EXPECT_EQ("dll(pk.dll) slots(3) x", first.init);
        EXPECT_EQ(0, first.type);
        EXPECT_TRUE(first.parts_enabled);
        EXPECT_FALSE(first.init_editable);
        EXPECT_TRUE(first.enabled);
        edit(1, &other);
        // -1 means that no choice is selected, as "Other" is not among the types offered. The
        // string cannot be split then, so the parts are off and the string itself can be edited.
        EXPECT_EQ(-1, other.type);
        EXPECT_FALSE(other.parts_enabled);
        EXPECT_TRUE(other.init_editable);
        EXPECT_EQ("whole string", other.init);
        EXPECT_FALSE(other.enabled);
        // OK without changes keeps both rows as they were.
        EXPECT_EQ(Rows(list), (std::vector<std::vector<std::string>>{
                                  {"PKCS #11", "dll(pk.dll) slots(3) x", "Yes"},
                                  {"Other", "whole string", "No"}}));
        // The second row goes; the first is selected in its place.
        ListSelectRow(list, 1);
        page->UpdateControls();
        Press(page, CPageEkConfiguration::kIdRemove);
        EXPECT_EQ(1, list->GetItemCount());
        EXPECT_EQ(0, list->GetSelectedIndex());
      });
  // The remaining row is written first, then the two entries that were never shown, in their old
  // order.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"PKCS #11=dll(pk.dll) slots(3) x=1", "junk",
                                                 "PKCS #11=dll(late.so) slots(0) =1"}));

  // The page is opened a second time and reads its rows from the entries just stored. This removes
  // the last row, after which Edit and Remove have nothing to act on.
  OnPage<CPageEkConfiguration>(kConfigurationTitle, kPageEkConfiguration, wxID_OK,
                               [&](CPageEkConfiguration* page, CDlgSettings*) {
                                 ListSelectRow(page->GetList(), 0);
                                 page->UpdateControls();
                                 Press(page, CPageEkConfiguration::kIdRemove);
                                 EXPECT_EQ(0, page->GetList()->GetItemCount());
                                 EXPECT_FALSE(Enabled(page, CPageEkConfiguration::kIdEdit));
                                 EXPECT_FALSE(Enabled(page, CPageEkConfiguration::kIdRemove));
                               });
  // Even with no rows left, saving keeps the entries that the page could not show.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"junk", "PKCS #11=dll(late.so) slots(0) =1"}));
}

// The items of the status tree: text and image, depth first.
std::vector<std::pair<std::string, int>> TreeItems(wxTreeCtrl* tree) {
  std::vector<std::pair<std::string, int>> items;
  // A std::function, because a lambda held in `auto` cannot name itself to recurse.
  std::function<void(wxTreeItemId)> walk = [&](wxTreeItemId parent) {
    // Each level needs its own cookie: it holds the position among one parent's children and would
    // be lost if the recursion shared it.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk();
         c = tree->GetNextChild(parent, cookie)) {
      // Recorded before its children, so a parent stands directly ahead of them. With one
      // provider, index 0 is the provider, 1 to 3 are its keys and 4 is the third key's
      // certificate. The root is not listed.
      items.emplace_back(tree->GetItemText(c).utf8_string(), tree->GetItemImage(c));
      walk(c);
    }
  };
  // A tree that was never filled has no root; the result is then empty, which the test without a
  // layer relies on.
  if (tree->GetRootItem().IsOk()) walk(tree->GetRootItem());
  return items;
}

// Returns the first item with exactly this text, depth first, or an invalid id if there is none.
// Unlike TreeItems it takes the root for granted, so call it on a filled tree.
wxTreeItemId FindItem(wxTreeCtrl* tree, const std::string& text) {
  std::function<wxTreeItemId(wxTreeItemId)> find = [&](wxTreeItemId parent) -> wxTreeItemId {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk();
         c = tree->GetNextChild(parent, cookie)) {
      if (tree->GetItemText(c).utf8_string() == text) return c;
      if (wxTreeItemId f = find(c); f.IsOk()) return f;
    }
    return wxTreeItemId();
  };
  return find(tree->GetRootItem());
}

// The page is left with Cancel, yet Disable and Enable are expected to take effect: they act on
// the running layer at once and do not wait for OK.
TEST_F(EkPages, StatusShowsTheTokensKeysAndDisableGreysTheProvider) {
  kvtest::TempDir dir;
  const std::string certificate = BobCertificate(dir);
  ASSERT_FALSE(certificate.empty());
  // The usages 7, 5 and 0 cover the full text, one without encryption and one without any word.
  // Just the third key has a certificate, so the tree gets one certificate item.
  g_keys = {{"01", "Card: key [1]", 7, ""},
            {"02", "dsakey", 5, ""},
            {"03", "certkey", 0, certificate}};
  // The provider is added before EkInitialize, so the layer already has it when it starts.
  AddProvider("PKCS #11", (std::string("dll(") + kModule + ") slots(0) ").c_str(), true);
  EkInitialize();
  ASSERT_NE(nullptr, EkGetHandle());
  std::vector<std::string> names;
  // The names identify providers towards the layer, as in EkIsProviderEnabled below; the tree
  // shows the text from the factory instead.
  EkGetProviders(&names, nullptr);
  ASSERT_EQ(1u, names.size());

  // The viewer is a script that copies the file it is given.
  const std::string viewer = dir.file("viewer.sh");
  const std::string copy = dir.file("viewed.der");
  // Mode 0700 makes the script executable. Its argument is the file that View hands over, and the
  // copy lets the test compare the bytes afterwards.
  kvtest::WriteTextFile(viewer, "#!/bin/sh\ncp \"$1\" '" + copy + "'\n", 0700);
  platform::SetShellOpenProgram(viewer);

  // Has to match what the factory in SetUp composes, including the blank before the last bracket.
  const std::string provider = std::string("Test token (dll(") + kModule + ") slots(0) )";
  OnPage<CPageEkStatus>(kStatusTitle, kPageEkStatus, wxID_CANCEL, [&](CPageEkStatus* page,
                                                                      CDlgSettings*) {
    wxTreeCtrl* tree = page->GetTree();
    using Items = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(TreeItems(tree), (Items{{provider, 3},
                                      {"Card: key [1]", 1},
                                      {"dsakey", 1},
                                      {"certkey", 1},
                                      {"X509 Certificate: CN=Bob,O=Acme,C=FI", 6}}));
    // No item has been selected yet, so no button has anything to act on.
    for (int id : {CPageEkStatus::kIdEnable, CPageEkStatus::kIdDisable, CPageEkStatus::kIdUpload,
                   CPageEkStatus::kIdView})
      EXPECT_FALSE(Enabled(page, id)) << id;
    // Looks the label up at each call, so it gives the text for the item selected at that moment.
    auto usage = [&] {
      return dynamic_cast<wxStaticText*>(page->FindWindow(CPageEkStatus::kIdUsage))
          ->GetLabel()
          .utf8_string();
    };
    tree->SelectItem(FindItem(tree, "Card: key [1]"));
    EXPECT_EQ("Key Usage: Authentication, Encryption, Signatures.", usage());
    EXPECT_TRUE(Enabled(page, CPageEkStatus::kIdUpload));
    EXPECT_FALSE(Enabled(page, CPageEkStatus::kIdView));
    tree->SelectItem(FindItem(tree, "certkey"));
    // A key without usage bits still gets the frame of the text, "Key Usage: .", while the
    // certificate item below gets no text at all.
    EXPECT_EQ("Key Usage: .", usage());
    kvtest::SaveScreenshot("status-page");

    tree->SelectItem(FindItem(tree, "X509 Certificate: CN=Bob,O=Acme,C=FI"));
    EXPECT_EQ("", usage());
    EXPECT_FALSE(Enabled(page, CPageEkStatus::kIdUpload));
    Press(page, CPageEkStatus::kIdView);
    EXPECT_TRUE(PumpUntil([&] { return access(copy.c_str(), F_OK) == 0; }, 10000));
    // The viewer runs as a process of its own, and cp creates the file before it has filled it.
    // Waiting for the file is therefore not enough; its content must also become complete.
    EXPECT_TRUE(PumpUntil([&] { return kvtest::ReadTextFile(copy) == certificate; }, 5000));

    tree->SelectItem(FindItem(tree, provider));
    EXPECT_TRUE(Enabled(page, CPageEkStatus::kIdDisable));
    EXPECT_FALSE(Enabled(page, CPageEkStatus::kIdEnable));
    Press(page, CPageEkStatus::kIdDisable);
    EXPECT_FALSE(EkIsProviderEnabled(names[0]));
    EXPECT_TRUE(EkAllProvidersDisabled());
    // Exactly one call: selecting items and viewing the certificate did not touch the provider's
    // state.
    EXPECT_EQ(g_enabled_calls, std::vector<bool>{false});
    // Every image in the subtree moves up by 7 when the provider is disabled: 3 becomes 10, 1
    // becomes 8 and 6 becomes 13.
    EXPECT_EQ(TreeItems(tree), (Items{{provider, 10},
                                      {"Card: key [1]", 8},
                                      {"dsakey", 8},
                                      {"certkey", 8},
                                      {"X509 Certificate: CN=Bob,O=Acme,C=FI", 13}}));
    EXPECT_TRUE(Enabled(page, CPageEkStatus::kIdEnable));
    EXPECT_FALSE(Enabled(page, CPageEkStatus::kIdDisable));
    // A key of a disabled provider shows its usage but cannot be uploaded.
    tree->SelectItem(FindItem(tree, "dsakey"));
    EXPECT_EQ("Key Usage: Authentication, Signatures.", usage());
    EXPECT_FALSE(Enabled(page, CPageEkStatus::kIdUpload));
    kvtest::SaveScreenshot("status-page-disabled");

    tree->SelectItem(FindItem(tree, provider));
    Press(page, CPageEkStatus::kIdEnable);
    EXPECT_TRUE(EkIsProviderEnabled(names[0]));
    EXPECT_EQ(g_enabled_calls, (std::vector<bool>{false, true}));
    // Index 0 is the provider and 4 the certificate, the first and last of the five items; both
    // are back at their first images.
    EXPECT_EQ(TreeItems(tree)[0].second, 3);
    EXPECT_EQ(TreeItems(tree)[4].second, 6);
  });
  // TearDown does not reset the opener program, so the test does it before the script's directory
  // goes.
  platform::SetShellOpenProgram("");
}

// Without a layer the status page stays empty with every button off.
TEST_F(EkPages, StatusWithoutTheLayerIsEmpty) {
  // SetUp starts no layer; this makes sure that none is running when the page opens.
  EkDestroy();
  OnPage<CPageEkStatus>(kStatusTitle, kPageEkStatus, wxID_CANCEL,
                        [&](CPageEkStatus* page, CDlgSettings*) {
                          EXPECT_TRUE(TreeItems(page->GetTree()).empty());
                          for (int id : {CPageEkStatus::kIdEnable, CPageEkStatus::kIdDisable,
                                         CPageEkStatus::kIdUpload, CPageEkStatus::kIdView})
                            EXPECT_FALSE(Enabled(page, id)) << id;
                        });
}

// The public key of the file the upload dialog was run on, as base64.
std::string g_uploaded;
// Stands in for the upload dialog. It receives the key file's name without ".pub", and on a failed
// read leaves g_uploaded as it was, which the test has emptied beforehand.
void RecordUpload(const std::string& key_name) {
  unsigned char* blob = nullptr;
  size_t len = 0;
  char* comment = nullptr;
  if (ssh_key_blob_read(nullptr, (key_name + ".pub").c_str(), 1, &comment, &blob, &len, 0) ==
      SSH_KEY_MAGIC_PUBLIC) {
    // Base64 turns every 3 bytes, or a rest of them, into 4 characters, and EVP_EncodeBlock also
    // writes a terminating zero. A blob of 279 bytes needs 4 * 93 + 1 = 373.
    std::string text(4 * ((len + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock returns the length without the terminating zero, so the resize cuts that
    // byte off: 373 becomes 372.
    text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), blob, len));
    g_uploaded = text;
  }
  // The buffers are released on both paths, whether or not the file held a public key.
  ssh_xfree(blob);
  ssh_xfree(comment);
}

// The real token provider over a software token with the fixture's three
// keys: the page shows what the token holds, and disabling the provider
// turns the layer's provider off until Enable.
TEST_F(EkPages, StatusShowsARealTokensKeysAndCertificate) {
  kvtest::TestToken token;
  ASSERT_TRUE(token.ok());
  ASSERT_TRUE(token.AddRsaKey());
  ASSERT_TRUE(token.AddDsaKey());
  ASSERT_TRUE(token.AddCertKey());
  // Undoes the redirect made in SetUp, so that "PKCS #11" entries reach the real provider type
  // here.
  EkSetTokenProviderTypeForTesting(nullptr);
  // A short poll interval makes the token's keys turn up quickly; the end of the test sets it to
  // 2000.
  ssh_pkcs11_set_poll_interval_ms(200);
  AddProvider("PKCS #11", (std::string("dll(") + kvtest::TestToken::Module() + ") slots(0) ").c_str(),
              true);
  EkInitialize();
  ASSERT_NE(nullptr, EkGetHandle());
  std::vector<std::string> names, texts;
  // The real provider composes its own text, so the test takes it from the layer and uses it to
  // find the provider's item in the tree.
  EkGetProviders(&names, &texts);
  ASSERT_EQ(1u, names.size());
  // The real provider finds its keys by polling, so the page is opened only after all three have
  // arrived.
  ASSERT_TRUE(PumpUntil(
      [] {
        std::vector<std::string> paths, labels, subjects;
        std::vector<unsigned int> usages;
        std::vector<const unsigned char*> certificates;
        std::vector<size_t> lengths;
        EkGetKeys(&paths, &labels, &usages, &certificates, &lengths, &subjects);
        return labels.size() == 3;
      },
      20000));
  OnPage<CPageEkStatus>(kStatusTitle, kPageEkStatus, wxID_CANCEL, [&](CPageEkStatus* page,
                                                                      CDlgSettings*) {
    wxTreeCtrl* tree = page->GetTree();
    using Items = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(TreeItems(tree), (Items{{texts[0], 3},
                                      {"Card: key [1]", 1},
                                      {"dsakey", 1},
                                      {"certkey", 1},
                                      {"X509 Certificate: CN=Bob,O=Acme,C=FI", 6}}));
    tree->SelectItem(FindItem(tree, "Card: key [1]"));
    EXPECT_EQ("Key Usage: Authentication, Encryption, Signatures.",
              dynamic_cast<wxStaticText*>(page->FindWindow(CPageEkStatus::kIdUsage))
                  ->GetLabel()
                  .utf8_string());
    kvtest::SaveScreenshot("token");
    // Upload writes the key's public key beside its label's file name and
    // runs the upload dialog on it (here a recorder of the file).
    EkSetUploadKeyProcs([] { return true; }, RecordUpload);
    g_uploaded.clear();
    Press(page, CPageEkStatus::kIdUpload);
    // Taken back right after Press, as the recorder has already run by then.
    EkSetUploadKeyProcs(nullptr, nullptr);
    // If the recorder read nothing, g_uploaded is still empty and the left side is just "ssh-rsa
    // ", which fails the comparison.
    EXPECT_EQ("ssh-rsa " + g_uploaded, token.AuthorizedKeyLine(1));
    // The upload left the key selected; Disable is for a provider, so the provider's item is
    // selected first.
    tree->SelectItem(FindItem(tree, texts[0]));
    Press(page, CPageEkStatus::kIdDisable);
    EXPECT_TRUE(EkAllProvidersDisabled());
    EXPECT_EQ(TreeItems(tree)[1].second, 8);
    Press(page, CPageEkStatus::kIdEnable);
    EXPECT_TRUE(EkAllProvidersEnabled());
    EXPECT_EQ(TreeItems(tree)[1].second, 1);
  });
  // `token` is destroyed at the end of this body, before TearDown runs, so the layer has to end
  // here while the token still exists.
  EkDestroy();
  ssh_pkcs11_set_poll_interval_ms(2000);
}

TEST_F(EkPages, AgentKeysListOnlyTheAgentsKeysAndGoToAgentAsksForItsWindow) {
  ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_headless").empty()) << "build kv_agent_headless";
  kvtest::AgentDirs dirs;
  // Set before the agent starts and before anything connects to it. Locals are destroyed in
  // reverse order, so the agent goes before this variable and its directories do.
  kvtest::EnvScope runtime("XDG_RUNTIME_DIR", dirs.runtime().c_str());
  kvtest::AgentProcess agent(dirs, {"--passphrase", "agent pass"});
  // The agent prints READY when it has started; connecting earlier could find nobody listening.
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  {
    // The block closes the test's own connection before the layer starts.
    SshAgent a = agenttest::Open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(agenttest::Add(a, cryptotest::SharedRsaKey(), "agent key A"), SSH_AGENT_ERROR_OK);
    ssh_agent_close(a);
  }
  // Token keys come first in the layer's list.
  g_keys = {{"01", "token key", 1, ""}, {"02", "token key 2", 1, ""}};
  AddProvider("PKCS #11", "dll(x.so) slots(0) ", true);
  EkInitialize();
  // Three keys are two from the token and one from the agent. The page is opened only when the
  // layer lists them all, so a missing row cannot be a matter of timing.
  ASSERT_TRUE(PumpUntil(
      [] {
        std::vector<std::string> paths, labels, subjects;
        std::vector<const unsigned char*> certificates;
        std::vector<size_t> lengths;
        EkGetKeys(&paths, &labels, nullptr, &certificates, &lengths, &subjects);
        return labels.size() == 3;
      },
      20000));
  OnPage<CPageCadrelle>(kAgentKeysTitle, kPageAgentKeys, wxID_CANCEL, [&](CPageCadrelle* page,
                                                                          CDlgSettings*) {
    CListCtrlBase* list = page->GetList();
    // One row out of the three keys in the layer: the two token keys are left out.
    ASSERT_EQ(1, list->GetItemCount());
    EXPECT_EQ("agent key A", list->GetItemText(0).utf8_string());
    // The row's data is the key's index in the layer's list.
    EXPECT_EQ(2u, list->GetItemData(0));
    EXPECT_EQ(kAgentProductPage, page->GetLink()->GetURL().utf8_string());
    // The link hands the product page to the desktop's opener.
    kvtest::RecordingOpener opener;
    platform::SetShellOpenProgram(opener.program());
    page->GetLink()->Click();
    EXPECT_EQ(std::vector<std::string>{kAgentProductPage}, opener.Arguments(10000));
    platform::SetShellOpenProgram("");
    EXPECT_FALSE(Enabled(page, CPageCadrelle::kIdUpload));
    EXPECT_FALSE(Enabled(page, CPageCadrelle::kIdView));
    // Go to Agent needs no selected row, while upload and view do not come on without one.
    EXPECT_TRUE(Enabled(page, CPageCadrelle::kIdGoToAgent));
    // A click on the row enables the upload.
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(0, row));
    // The row's rectangle is relative to the window that holds the rows, so that window converts
    // it to screen coordinates. The point lies a quarter across and halfway down: a row of 200 by
    // 20 is hit at (50, 10).
    const wxPoint at = ListRowsWindow(list)->ClientToScreen(
        row.GetPosition() + wxSize(row.width / 4, row.height / 2));
    sim_.MouseMove(at);
    // The pointer must have arrived before the click, or the click would land where it was before.
    ASSERT_TRUE(PumpUntil([&] { return wxGetMousePosition() == at; }));
    kvtest::PumpDisplayEvents();
    sim_.MouseClick();
    kvtest::PumpDisplayEvents();
    EXPECT_TRUE(PumpUntil([&] { return Enabled(page, CPageCadrelle::kIdUpload); }));
    EXPECT_FALSE(Enabled(page, CPageCadrelle::kIdView));
    kvtest::SaveScreenshot("agent-keys-page");
    Press(page, CPageCadrelle::kIdGoToAgent);
    // The request is seen from the other side: the agent process prints this line when it is asked
    // for its window.
    EXPECT_TRUE(agent.WaitForLine("OPEN-WINDOW", 20000)) << agent.DebugText();
  });
  // Zero shows that the agent was still in order and ended normally after the request.
  EXPECT_EQ(0, agent.Stop());
}

}  // namespace

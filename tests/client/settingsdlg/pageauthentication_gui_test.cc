// The Authentication page through its real window: the two method lists
// that the stored texts load as (unknown and repeated entries dropped) and
// the texts they save as, the New menus' order and commands (also through
// the real popup menu), and the list editor's own buttons.
#include "client/settingsdlg/pageauthentication_wx.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/methodlist_wx.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using Rows = std::vector<std::string>;

// The rows that the registered text "publickey,keyboard-interactive,password,gssapi-with-mic"
// loads as. The row titles differ from the stored names, so tests compare both.
const Rows kDefaultAuthRows = {"Public Key", "Keyboard Interactive", "Password", "GSSAPI"};
// The sources are stored as one digit each, in list order. The default "0213456" reads as 0 Agent
// Keys, 2 Agent Certificates, 1 User Keys, 3 User Certificates, then 4, 5 and 6 for the last three
// rows. A test that loads this text can compare with these rows.
const Rows kDefaultPubKeyRows = {"Agent Keys",
                                 "Agent Certificates",
                                 "User Keys",
                                 "User Certificates",
                                 "PKCS #11 Keys",
                                 "PKCS #11 Certificates",
                                 "System-Provided Certificates"};

// Takes ownership of the menu and deletes it, so the caller must not use it afterwards. The labels
// are compared without mnemonics and accelerators.
Rows MenuTexts(wxMenu* menu) {
  Rows texts;
  for (wxMenuItem* item : menu->GetMenuItems())
    texts.push_back(wxMenuItem::GetLabelText(item->GetItemLabel()).utf8_string());
  delete menu;
  return texts;
}

// A page on a store of its own with the registered defaults, in a frame.
class AuthenticationPage : public kvtest::WxTestSuite {
 protected:
  // The page works on the fixture's `store`, which gets its defaults before the page is made.
  // Nothing is loaded here: each test calls LoadSettings or Load itself, so a test can choose the
  // stored texts first.
  void SetUp() override {
    RegisterDefaultSettings(&store);
    frame = new wxFrame(nullptr, wxID_ANY, "Authentication", wxPoint(40, 40), wxSize(480, 580));
    page = new CPageAuthentication(&store, nullptr, 3);
    ASSERT_TRUE(page->CreatePage(frame));
    frame->Show();
    frame->Raise();
    frame->Layout();
    // Mapped and managed: the window manager has given it the focus.
    ASSERT_TRUE(kvtest::PumpUntil([this] { return frame->IsActive(); }));
  }
  void TearDown() override {
    // Destroy only schedules the deletion of a frame. Pumping until no top-level window is left
    // lets the page go while `store`, which it points to, still exists.
    frame->Destroy();
    kvtest::PumpUntil([] { return wxTopLevelWindows.empty(); }, 1000);
  }

  // Stores the two texts, loads the page and saves it into a fresh store.
  void Load(const std::string& auth, const std::string& pubkey) {
    // Writing to the store doesn't change the lists; they follow only with LoadSettings. A second
    // Load replaces the rows of the first, which the table tests rely on.
    store.SetString(setting::kAuthMethods, auth.c_str());
    store.SetString(setting::kPubKeyMethods, pubkey.c_str());
    page->LoadSettings();
  }
  // Saves the page (its own store; the fallback must stay untouched) and
  // returns the two stored texts.
  std::pair<std::string, std::string> Saved() {
    CConfigStorage fallback;
    RegisterDefaultSettings(&fallback);
    // A marker that would be overwritten if the page saved to the storage passed in instead of the
    // store it was made with.
    fallback.SetString(setting::kAuthMethods, "fallback");
    page->SaveSettings(&fallback);
    EXPECT_EQ("fallback", fallback.GetCString(setting::kAuthMethods));
    return {store.GetCString(setting::kAuthMethods), store.GetCString(setting::kPubKeyMethods)};
  }
  // The event goes to the authentication list even when the command belongs to the other one; the
  // command table below expects 3044, sent here, to add a row to the key sources. CommandToWxId
  // turns the program's command number into the window id.
  void SendCommand(int command) {
    wxCommandEvent event(wxEVT_MENU, CommandToWxId(command));
    page->GetAuthList()->GetEventHandler()->ProcessEvent(event);
  }

  CConfigStorage store;
  wxFrame* frame = nullptr;
  // Belongs to the frame, which deletes it in TearDown.
  CPageAuthentication* page = nullptr;
};

TEST_F(AuthenticationPage, RegisteredDefaultsLoadInTheirOrderAndSaveUnchanged) {
  // A page never loaded writes nothing.
  CPageAuthentication unloaded;
  CConfigStorage untouched;
  RegisterDefaultSettings(&untouched);
  // An unloaded page has nothing worth saving; writing its lists would replace this text.
  untouched.SetString(setting::kAuthMethods, "kept");
  unloaded.SaveSettings(&untouched);
  EXPECT_EQ("kept", untouched.GetCString(setting::kAuthMethods));

  page->LoadSettings();
  ASSERT_NE(nullptr, page->FindWindow(CPageAuthentication::kIdAuthList));
  ASSERT_NE(nullptr, page->FindWindow(CPageAuthentication::kIdPubKeyList));
  EXPECT_EQ(kDefaultAuthRows, page->GetAuthList()->GetRows());
  EXPECT_EQ(kDefaultPubKeyRows, page->GetPubKeyList()->GetRows());
  auto saved = Saved();
  EXPECT_EQ("publickey,keyboard-interactive,password,gssapi-with-mic", saved.first);
  EXPECT_EQ("0213456", saved.second);
  kvtest::SaveScreenshot("page");
}

// Methods are matched without regard to case, and the first of several equal entries keeps its
// place: "PASSWORD,publickey,password" gives Password and Public Key and saves as
// "password,publickey". In the sources, "6620" loses its second 6 and saves as "620". An unknown
// character still shows as a row with an empty title but isn't saved: "19" gives User Keys and an
// empty row and saves as "1", while "a7" gives one empty row and saves as nothing.
TEST_F(AuthenticationPage, StoredTextsLoadWithoutUnknownAndRepeatedEntries) {
  struct Case {
    const char* auth;
    const char* pubkey;
    Rows auth_rows;
    Rows pubkey_rows;
    const char* saved_auth;
    const char* saved_pubkey;
  } cases[] = {
      {"PASSWORD,publickey,password",
       "19",
       {"Password", "Public Key"},
       {"User Keys", ""},
       "password,publickey",
       "1"},
      {"securid-1@kelvarin.com,Pam-1@Kelvarin.com,kerberos,GSSAPI-with-MIC",
       "6620",
       {"SecurID", "Pam", "GSSAPI"},
       {"System-Provided Certificates", "Agent Certificates", "Agent Keys"},
       "securid-1@kelvarin.com,pam-1@kelvarin.com,gssapi-with-mic",
       "620"},
      {"", "", {}, {}, "", ""},
      {"none,keyboard-interactive",
       "a7",
       {"Keyboard Interactive"},
       {""},
       "keyboard-interactive",
       ""},
  };
  // The same page serves all cases, so the case with two empty texts also proves that loading
  // clears the rows of the case before.
  for (const Case& c : cases) {
    Load(c.auth, c.pubkey);
    EXPECT_EQ(c.auth_rows, page->GetAuthList()->GetRows()) << c.auth;
    EXPECT_EQ(c.pubkey_rows, page->GetPubKeyList()->GetRows()) << c.pubkey;
    auto saved = Saved();
    EXPECT_EQ(c.saved_auth, saved.first) << c.auth;
    EXPECT_EQ(c.saved_pubkey, saved.second) << c.pubkey;
  }
}

// The menu order is its own, unlike the default row order: Password comes first here, and the
// agent sources come last. The menu also says "PAM" where the added row reads "Pam".
TEST_F(AuthenticationPage, NewMenusListTheirMethodsInTheirOrder) {
  page->LoadSettings();
  EXPECT_EQ(Rows({"Password", "Public Key", "Keyboard Interactive", "SecurID", "PAM", "GSSAPI"}),
            MenuTexts(page->GetAuthList()->CreateAddMenu()));
  EXPECT_EQ(Rows({"User Keys", "User Certificates", "PKCS #11 Keys", "PKCS #11 Certificates",
                  "System-Provided Certificates", "Agent Keys", "Agent Certificates"}),
            MenuTexts(page->GetPubKeyList()->CreateAddMenu()));
}

TEST_F(AuthenticationPage, EachMenuCommandAddsItsMethodOnceToItsList) {
  // `saved` is the text expected when the method is the only row in its list.
  struct Case {
    int command;
    bool auth;  // which list gets it
    const char* row;
    const char* saved;
  } cases[] = {
      {34113, true, "Password", "password"},
      {34114, true, "Public Key", "publickey"},
      {34190, true, "Keyboard Interactive", "keyboard-interactive"},
      {34115, true, "SecurID", "securid-1@kelvarin.com"},
      {34093, true, "Pam", "pam-1@kelvarin.com"},
      {34225, true, "GSSAPI", "gssapi-with-mic"},
      {3044, false, "Agent Keys", "0"},
      {3040, false, "User Keys", "1"},
      {3045, false, "Agent Certificates", "2"},
      {3041, false, "User Certificates", "3"},
      {3042, false, "PKCS #11 Keys", "4"},
      {3043, false, "PKCS #11 Certificates", "5"},
      {34179, false, "System-Provided Certificates", "6"},
  };
  for (const Case& c : cases) {
    Load("", "");
    // The second command must find the method already listed and add nothing, so one row is
    // expected after two commands.
    for (int twice = 0; twice < 2; ++twice) SendCommand(c.command);
    // Both lists are compared each time, so a command that also reached the wrong list would fail.
    EXPECT_EQ(c.auth ? Rows{c.row} : Rows{}, page->GetAuthList()->GetRows()) << c.command;
    EXPECT_EQ(c.auth ? Rows{} : Rows{c.row}, page->GetPubKeyList()->GetRows()) << c.command;
    auto saved = Saved();
    EXPECT_EQ(c.auth ? c.saved : "", saved.first) << c.command;
    EXPECT_EQ(c.auth ? "" : c.saved, saved.second) << c.command;
  }
  // A listed source is not added again.
  Load("password", "0213456");
  // Agent Keys is already the first row of "0213456", so the list must stay as it was, order
  // included.
  SendCommand(3044);
  EXPECT_EQ(kDefaultPubKeyRows, page->GetPubKeyList()->GetRows());
}

TEST_F(AuthenticationPage, TheEditorsButtonsRemoveAndReorderWhatIsSaved) {
  // The sources start as 0, 1, 3. Removing row 0 leaves 1, 3, and the move down that follows makes
  // it "31" without a new selection: after a removal the row that takes the removed one's place
  // must be selected. On the other list, the second row moved up gives "password,publickey".
  Load("publickey,password", "013");
  CMethodListBox* auth = page->GetAuthList();
  CMethodListBox* pubkey = page->GetPubKeyList();
  auth->GetListCtrl()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  auth->MoveSelected(-1);
  pubkey->GetListCtrl()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  pubkey->RemoveSelected();
  pubkey->MoveSelected(1);
  auto saved = Saved();
  EXPECT_EQ("password,publickey", saved.first);
  EXPECT_EQ("31", saved.second);
}

TEST_F(AuthenticationPage, NewOpensTheSourcesMenuAndItsChoiceIsAdded) {
  Load("password", "1");
  CMethodListBox* pubkey = page->GetPubKeyList();
  // The New button is the first button of the list's row.
  wxWindow* new_button = nullptr;
  // The editor's children hold the list control as well as the buttons, so the list and hidden
  // windows are passed over.
  for (wxWindow* child : pubkey->GetChildren())
    if (child != static_cast<wxWindow*>(pubkey->GetListCtrl()) && child->IsShown()) {
      new_button = child;
      break;
    }
  ASSERT_NE(nullptr, new_button);
  // While the menu is up: Down twice picks its second item, then Return.
  // A timer closes the menu should the keys go astray.
  bool opened = false;
  pubkey->GetParent()->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
    event.Skip();
    // The keys must be sent once only; a second opening event would type them again.
    if (opened) return;
    opened = true;
    // Deferred until the handler has returned, as the menu is only about to open when the event
    // comes.
    wxTheApp->CallAfter([] {
      wxUIActionSimulator keys;
      keys.Char(WXK_DOWN);
      keys.Char(WXK_DOWN);
      keys.Char(WXK_RETURN);
    });
  });
  wxTimer safety;
  safety.Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxUIActionSimulator().Char(WXK_ESCAPE); });
  // Fires before the 6000 ms wait below ends, so a menu left open is closed and the wait can fail
  // normally.
  safety.StartOnce(5000);
  wxUIActionSimulator mouse;
  mouse.MouseMove(new_button->GetScreenRect().GetPosition() + wxPoint(8, 8));
  mouse.MouseClick();
  ASSERT_TRUE(kvtest::PumpUntil([&] { return pubkey->GetRows().size() == 2; }, 6000));
  // Keeps a late Escape from reaching another window.
  safety.Stop();
  EXPECT_TRUE(opened);
  EXPECT_EQ(Rows({"User Keys", "User Certificates"}), pubkey->GetRows());
  // The stored source 1 stays first, and the chosen User Certificates adds 3 after it.
  EXPECT_EQ("13", Saved().second);
}

}  // namespace

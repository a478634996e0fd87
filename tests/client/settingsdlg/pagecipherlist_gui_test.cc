// The Ciphers and Hmac page through its real window: the rows its lists
// show for the configured texts (over a given library list and over the
// real library), Up and Down, the FIPS box switching the library's mode at
// once and refilling the lists in the stored order, the refusals of an
// empty list, About, and the box disabled while a connection exists.
#include "client/settingsdlg/pagecipherlist_wx.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/settingsdlg/checklist_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/framebase.h"
#include "client/shell/mainframe_wx.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcrypto.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

// A library that offers the ciphers A, B, C and the two MACs.
CipherListSource AbcLibrary() {
  CipherListSource source;
  source.default_ciphers = [] { return std::string("A,B,C"); };
  source.cipher_supported = [](const std::string&) { return false; };
  source.supported_macs = [] { return std::string("hmac-sha1,hmac-md5"); };
  return source;
}

// The rows of a list as "text" with "+" for a checked row and "*" for the
// selected one.
std::string Show(CCheckListCtrl* list) {
  std::string text;
  for (long i = 0; i < list->GetItemCount(); ++i) {
    if (!text.empty()) text += " ";
    text += list->GetItemText(i).utf8_string();
    if (list->IsChecked(i)) text += "+";
    if (list->GetItemState(i, wxLIST_STATE_SELECTED)) text += "*";
  }
  return text;
}

void Click(wxWindow* window) {
  wxUIActionSimulator mouse;
  mouse.MouseMove(window->GetScreenRect().GetPosition() + wxPoint(8, 8));
  mouse.MouseClick();
}

// Space on the control once it has the keyboard focus: real input that
// reaches the control wherever the window manager and the layout have put
// it by then.  (A click is aimed from where the toolkit last saw the
// control; while the frame's decorations still resize its client area that
// can be the About button below the FIPS box, whose modal box then waits
// for an answer nobody gives.)
void TypeSpaceOn(wxWindow* control) {
  control->SetFocus();
  ASSERT_TRUE(kvtest::PumpUntil([control] { return control->HasFocus(); }));
  wxUIActionSimulator().Char(WXK_SPACE);
}

void Press(wxWindow* button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// A page on a store of its own with the registered defaults, in a frame;
// the library's FIPS mode is put back afterwards.
class CipherListPage : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    RegisterDefaultSettings(&store);
    frame = new wxFrame(nullptr, wxID_ANY, "Ciphers", wxPoint(40, 40), wxSize(480, 580));
    page = new CPageCipherList(&store, nullptr, 2);
  }
  // Creates the window (which loads the page).
  void Open(bool abc) {
    if (abc) page->SetListSource(AbcLibrary());
    ASSERT_TRUE(page->CreatePage(frame));
    frame->Show();
    frame->Raise();
    frame->Layout();
    // Mapped and managed: the window manager has given it the focus.
    ASSERT_TRUE(kvtest::PumpUntil([this] { return frame->IsActive(); }));
  }
  void TearDown() override {
    frame->Destroy();
    kvtest::PumpUntil([] { return wxTopLevelWindows.empty(); }, 1000);
    ssh_pytra_set_fips_mode(fips_at_start_);
  }
  void Load(const std::string& ciphers, const std::string& macs, bool fips = false) {
    store.SetString(setting::kCiphers, ciphers.c_str());
    store.SetString(setting::kHmacAlgorithms, macs.c_str());
    store.SetBool(setting::kFIPSMode, fips);
    page->LoadSettings();
  }
  wxWindow* Control(int id) {
    wxWindow* control = page->FindWindow(id);
    EXPECT_NE(nullptr, control) << id;
    return control;
  }
  CCheckListCtrl* Ciphers() { return page->GetCipherList(); }
  CCheckListCtrl* Macs() { return page->GetMacList(); }

  CConfigStorage store;
  wxFrame* frame = nullptr;
  CPageCipherList* page = nullptr;
  int fips_at_start_ = ssh_pytra_get_fips_mode();
};

TEST_F(CipherListPage, ConfiguredNamesShowCheckedOnTopAndSaveInTheirOrder) {
  Open(true);
  ASSERT_EQ(static_cast<wxWindow*>(Ciphers()), Control(CPageCipherList::kIdCipherList));
  ASSERT_EQ(static_cast<wxWindow*>(Macs()), Control(CPageCipherList::kIdMacList));
  struct Case {
    const char* ciphers;
    const char* macs;
    const char* cipher_rows;
    const char* mac_rows;
    const char* saved_ciphers;
    const char* saved_macs;
  } cases[] = {
      {"B,A", "hmac-md5,hmac-sha1", "B+* A+ C", "hmac-md5+ hmac-sha1+", "B,A",
       "hmac-md5,hmac-sha1"},
      {"c,b", "HMAC-SHA1", "c+* b+ A", "HMAC-SHA1+ hmac-md5", "c,b", "HMAC-SHA1"},
      {"X,A,des", "hmac-sha1-96,hmac-md5", "A+* B C", "hmac-md5+ hmac-sha1", "A", "hmac-md5"},
      {"", "", "A* B C", "hmac-sha1 hmac-md5", "", ""},
  };
  for (const Case& c : cases) {
    Load(c.ciphers, c.macs);
    EXPECT_EQ(c.cipher_rows, Show(Ciphers())) << c.ciphers;
    EXPECT_EQ(c.mac_rows, Show(Macs())) << c.macs;
    page->SaveSettings(nullptr);
    EXPECT_EQ(c.saved_ciphers, store.GetCString(setting::kCiphers)) << c.ciphers;
    EXPECT_EQ(c.saved_macs, store.GetCString(setting::kHmacAlgorithms)) << c.macs;
  }
}

TEST_F(CipherListPage, TheRealLibraryListDropsWhatItDoesNotOffer) {
  // The registered defaults name a cipher this library does not offer.
  Open(false);
  EXPECT_EQ("aes+* 3des+ blowfish+ cast+ arcfour+ des", Show(Ciphers()));
  EXPECT_EQ("hmac-md5+ hmac-sha1+", Show(Macs()));
  EXPECT_EQ(0, ssh_pytra_get_fips_mode());
  page->SaveSettings(nullptr);
  EXPECT_EQ("aes,3des,blowfish,cast,arcfour", store.GetCString(setting::kCiphers));
  EXPECT_EQ("hmac-md5,hmac-sha1", store.GetCString(setting::kHmacAlgorithms));
  EXPECT_FALSE(store.GetBool(setting::kFIPSMode));
  kvtest::SaveScreenshot("page");
}

TEST_F(CipherListPage, UpAndDownMoveTheSelectedRowWithItsCheckButNotPastTheEnds) {
  Open(true);
  struct Case {
    int list;  // kIdCipherList or kIdMacList
    long selected;
    int button;
    const char* rows;
  } cases[] = {
      {CPageCipherList::kIdCipherList, 0, CPageCipherList::kIdCipherUp, "A+* B+ C"},
      {CPageCipherList::kIdCipherList, 2, CPageCipherList::kIdCipherDown, "A+ B+ C*"},
      {CPageCipherList::kIdCipherList, 0, CPageCipherList::kIdCipherDown, "B+ A+* C"},
      {CPageCipherList::kIdCipherList, 2, CPageCipherList::kIdCipherUp, "A+ C* B+"},
      {CPageCipherList::kIdMacList, 0, CPageCipherList::kIdMacUp, "hmac-sha1+* hmac-md5"},
      {CPageCipherList::kIdMacList, 1, CPageCipherList::kIdMacDown, "hmac-sha1+ hmac-md5*"},
      {CPageCipherList::kIdMacList, 1, CPageCipherList::kIdMacUp, "hmac-md5* hmac-sha1+"},
      {CPageCipherList::kIdMacList, -1, CPageCipherList::kIdMacDown, "hmac-sha1+ hmac-md5"},
  };
  for (const Case& c : cases) {
    Load("A,B", "hmac-sha1");
    auto* list = static_cast<CCheckListCtrl*>(Control(c.list));
    for (long i = 0; i < list->GetItemCount(); ++i)
      list->SetItemState(i, i == c.selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    Press(Control(c.button));
    EXPECT_EQ(c.rows, Show(list)) << c.list << " " << c.selected << " " << c.button;
  }
  // The real button under the mouse, and what is saved after it.
  Load("A,B", "hmac-sha1");
  Click(Control(CPageCipherList::kIdCipherDown));
  ASSERT_TRUE(kvtest::PumpUntil([this] { return Show(Ciphers()) == "B+ A+* C"; }))
      << Show(Ciphers());
  page->SaveSettings(nullptr);
  EXPECT_EQ("B,A", store.GetCString(setting::kCiphers));
}

TEST_F(CipherListPage, TheFipsBoxSwitchesTheLibraryAtOnceAndRestoresTheStoredOrder) {
  // A box opened by mistake is recorded instead of waiting modally.
  kvtest::RecordingMessageBoxes boxes;
  store.SetString(setting::kCiphers, "3des,aes");
  store.SetString(setting::kHmacAlgorithms, "hmac-md5,hmac-sha1");
  Open(false);
  auto* box = static_cast<wxCheckBox*>(Control(CPageCipherList::kIdFipsMode));
  ASSERT_TRUE(box->IsEnabled());
  const char* all = "3des+* aes+ blowfish cast arcfour des";
  ASSERT_EQ(all, Show(Ciphers()));
  // Reordered, then the box: the stored order of what FIPS mode offers.
  Press(Control(CPageCipherList::kIdCipherDown));
  ASSERT_EQ("aes+ 3des+* blowfish cast arcfour des", Show(Ciphers()));
  TypeSpaceOn(box);
  ASSERT_TRUE(kvtest::PumpUntil([] { return ssh_pytra_get_fips_mode() == 1; }));
  EXPECT_TRUE(box->GetValue());
  EXPECT_EQ("3des+* aes+", Show(Ciphers()));
  EXPECT_EQ("hmac-sha1+", Show(Macs()));
  page->SaveSettings(nullptr);
  EXPECT_TRUE(store.GetBool(setting::kFIPSMode));
  EXPECT_EQ("3des,aes", store.GetCString(setting::kCiphers));
  EXPECT_EQ("hmac-sha1", store.GetCString(setting::kHmacAlgorithms));
  // Off again: everything the library offers, the stored names on top.
  TypeSpaceOn(box);
  ASSERT_TRUE(kvtest::PumpUntil([] { return ssh_pytra_get_fips_mode() == 0; }));
  EXPECT_EQ(all, Show(Ciphers()));
  EXPECT_EQ("hmac-sha1+ hmac-md5", Show(Macs()));
  page->SaveSettings(nullptr);
  EXPECT_FALSE(store.GetBool(setting::kFIPSMode));
  // Loading a stored FIPS mode applies it to the library at once.
  Load("aes", "hmac-sha1", true);
  EXPECT_EQ(1, ssh_pytra_get_fips_mode());
  EXPECT_TRUE(box->GetValue());
  EXPECT_EQ("aes+* 3des", Show(Ciphers()));
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(CipherListPage, AnEmptyListKeepsThePageWithItsMessage) {
  kvtest::RecordingMessageBoxes boxes;
  // A page never loaded has nothing to refuse.
  CPageCipherList unloaded;
  EXPECT_TRUE(unloaded.ValidateSettings());
  Open(true);
  struct Case {
    const char* ciphers;
    const char* macs;
    int list;  // the list whose only checked row Space unticks
    const char* text;
  } cases[] = {
      {"B", "hmac-md5", CPageCipherList::kIdCipherList,
       "Please select at least one cipher for the cipher list."},
      {"B", "hmac-md5", CPageCipherList::kIdMacList,
       "Please select at least one MAC for the MAC list."},
  };
  for (const Case& c : cases) {
    Load(c.ciphers, c.macs);
    ASSERT_TRUE(page->ValidateSettings());
    ASSERT_TRUE(page->OnKillActive());
    auto* list = static_cast<CCheckListCtrl*>(Control(c.list));
    list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list->SetFocus();
    ASSERT_TRUE(kvtest::PumpUntil([list] { return list->HasFocus(); }));
    wxUIActionSimulator().Char(WXK_SPACE);
    ASSERT_TRUE(kvtest::PumpUntil([list] { return !list->IsChecked(0); })) << c.text;
    boxes.shown.clear();
    EXPECT_FALSE(page->OnKillActive()) << c.text;
    ASSERT_EQ(1u, boxes.shown.size()) << c.text;
    const MessageBoxRequest& shown = boxes.shown[0].request;
    EXPECT_EQ(c.text, shown.text);
    EXPECT_EQ("Error", shown.caption);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), shown.style & MB_ICONMASK);
    EXPECT_EQ(static_cast<unsigned>(MB_OK), shown.style & MB_TYPEMASK);
  }
}

TEST_F(CipherListPage, AboutShowsTheCryptoModulesOwnText) {
  kvtest::RecordingMessageBoxes boxes;
  Open(true);
  Press(Control(CPageCipherList::kIdAboutCrypto));
  ASSERT_EQ(1u, boxes.shown.size());
  char* info = ssh_pytra_get_module_info_string();
  ASSERT_NE(nullptr, info);
  std::string expected = info;
  ssh_xfree(info);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(expected, boxes.shown[0].request.text);
  EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), boxes.shown[0].request.style & MB_ICONMASK);
  EXPECT_NE("Error", boxes.shown[0].request.caption);
}

// The application's frame and a connection that is made at once.
class TestFrame : public CMainFrame {
 public:
  int GetFrameKind() const override { return kFrameTerminal; }
  void PrepareLastFrameClose() override {}
};

class FakeConnection : public ClientConnection {
 public:
  bool Start(const ConnectParameters&, const Callbacks& callbacks) override {
    callbacks.connect_done(0);
    return true;
  }
  void SetReportErrors(bool) override {}
  void Disconnect() override {}
  void OpenConnectionIdChannel() override {}
  bool IsSsh2() const override { return true; }
  bool TransportInfo(std::string*, std::string*, std::string*) const override { return false; }
  bool ViaSocks() const override { return false; }
};

TEST_F(CipherListPage, WhileAConnectionExistsTheFipsBoxIsDisabledAndTheModeKept) {
  InitDefaultSettings();
  CSshClientApp& app = CSshClientApp::Get();
  app.ResetForTesting();
  auto* main = new TestFrame;
  ASSERT_TRUE(main->Create(kTitleBaseTerminal, wxPoint(600, 40), wxSize(300, 200), 6));
  app.set_active_frame(main);
  app.connection().SetFactory([] { return std::make_unique<FakeConnection>(); });
  GetGlobalSettings()->SetString(setting::kHostName, "example.test");
  GetGlobalSettings()->SetString(setting::kUserName, "kvtest");
  app.connection().OnConnect();
  ASSERT_NE(nullptr, app.connection().current());

  store.SetBool(setting::kFIPSMode, true);
  Open(false);
  auto* box = static_cast<wxCheckBox*>(Control(CPageCipherList::kIdFipsMode));
  EXPECT_FALSE(box->IsEnabled());
  EXPECT_TRUE(box->GetValue());
  EXPECT_EQ(fips_at_start_, ssh_pytra_get_fips_mode());

  // Without the connection the same load enables the box and applies it.
  app.ResetForTesting();
  page->LoadSettings();
  EXPECT_TRUE(box->IsEnabled());
  EXPECT_EQ(1, ssh_pytra_get_fips_mode());
  app.set_active_frame(nullptr);
  main->Destroy();
  FreeGlobalSettings();
}

}  // namespace

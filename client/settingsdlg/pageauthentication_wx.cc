/*
 * Lets the user order two lists of authentication methods and carries them between a settings
 * store and the screen. CreateControls builds both lists, LoadSettings turns each stored text into
 * rows, and SaveSettings turns the rows back into text; in between, the lists themselves hold the
 * edited state. A command from a New menu comes up to OnAddMethod, which picks the list by the
 * kind of method the command stands for. Nothing is saved until LoadSettings has run.
 */
#include "client/settingsdlg/pageauthentication_wx.h"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <vector>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/authmethods.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/connectdlg.h"
#include "client/shell/methodlist_wx.h"
#include "client/shell/settingspages.h"
#include "wxcommon/wxtext_wx.h"

namespace {

enum : unsigned {
  kStrAuthMethodsLabel = 33443,    // "&Authentication Methods:"
  kStrPubKeyMethodsLabel = 35578,  // "&Public-Key Authentication Methods:"
  kStrAuthMethodsAbout = 35579,    // "Configure Methods ... in Authentication"
  kStrPubKeyMethodsAbout = 35580,  // "... in Public-Key Authentication"
};

// The stored texts are read through 256 characters.
std::string ReadText(const CConfig* store, int id) { return store->GetCString(id).substr(0, 256); }

wxString Text(unsigned id) { return WxTextFromBytes(LoadResString(id)); }

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPageAuthentication, CSettingsPage);

CPageAuthentication::CPageAuthentication() : CSettingsPage(kTemplate) {}

CPageAuthentication::CPageAuthentication(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

std::string CPageAuthentication::MethodDisplayName(int digit) {
  return PubKeyMethodDisplayName(digit);
}

void CPageAuthentication::CreateControls() {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Each entry holds the address of the member pointer, so the loop below fills in auth_list_ and
  // pubkey_list_ themselves and both groups get the same layout.
  const struct {
    unsigned about;
    unsigned label;
    int id;
    CMethodListBox** list;
    int rows;  // the most rows the list can hold: its share of the height
  } groups[] = {
      {kStrAuthMethodsAbout, kStrAuthMethodsLabel, kIdAuthList, &auth_list_, 6},
      {kStrPubKeyMethodsAbout, kStrPubKeyMethodsLabel, kIdPubKeyList, &pubkey_list_, 7},
  };
  for (const auto& group : groups) {
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, Text(group.about));
    box->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, Text(group.label)), 0,
             wxLEFT | wxRIGHT, 4);
    *group.list = new CMethodListBox(box->GetStaticBox(), group.id);
    box->Add(*group.list, 1, wxEXPAND | wxALL, 4);
    // The row counts serve as sizer proportions: of 1300 pixels to share out, the first box gets
    // 600 and the second 700.
    sizer->Add(box, group.rows, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
  }
  SetSizer(sizer);
  // The lists show their New menus on their parent, the group box: the
  // commands come up to the page from there.
  Bind(wxEVT_MENU, &CPageAuthentication::OnAddMethod, this);
}

void CPageAuthentication::LoadSettings() {
  // Marked before the test for the lists, so a page without controls counts as loaded too;
  // SaveSettings therefore tests auth_list_ as well.
  SetLoaded();
  CConfig* store = Store();
  if (!auth_list_) return;
  // The buttons are set up on the first load only. A later load replaces just the rows.
  if (!buttons_set_up_) {
    const unsigned all = CMethodListBox::kButtonNew | CMethodListBox::kButtonDelete |
                         CMethodListBox::kButtonUp | CMethodListBox::kButtonDown;
    auth_list_->SetStandardButtons(all);
    pubkey_list_->SetStandardButtons(all);
    buttons_set_up_ = true;
  }
  auth_list_->menu_kind = CMethodListBox::kMenuAuthMethods;
  pubkey_list_->menu_kind = CMethodListBox::kMenuPubkeyMethods;
  auth_list_->SetRows(ConnectMethodRows(ReadText(store, setting::kAuthMethods)));
  pubkey_list_->SetRows(PubKeyMethodRows(ReadText(store, setting::kPubKeyMethods)));
  UpdateData(false);
}

void CPageAuthentication::SaveSettings(CConfig* fallback) {
  // The lists are the page's members: there is nothing else to take in.
  if (!IsLoaded() || !auth_list_) return;
  CConfig* store = SaveStore(fallback);
  store->SetString(setting::kPubKeyMethods, PubKeyMethodsText(pubkey_list_->GetRows()).c_str());
  store->SetString(setting::kAuthMethods, ConnectMethodsText(auth_list_->GetRows()).c_str());
}

// The user authentication methods are looked up first, then the public-key sources. A command that
// is neither is skipped, so that other handlers still get it.
void CPageAuthentication::OnAddMethod(wxCommandEvent& event) {
  int command = CommandFromWxId(event.GetId());
  if (const ConnectMethod* method = ConnectMethodByCommand(command))
    auth_list_->AddMethod(ConnectMethodDisplayName(*method));
  else if (const PubKeyMethod* source = PubKeyMethodByCommand(command))
    pubkey_list_->AddMethod(PubKeyMethodDisplayName(source->digit));
  else
    event.Skip();
}

void RegisterAuthenticationPage() {
  // The lambda captures nothing; store, owner and index come from whoever opens the page, which
  // also receives the new object.
  RegisterSettingsPage(kPageAuthentication, [](CConfig* store, wxWindow* owner, int index) {
    return new CPageAuthentication(store, owner, index);
  });
}

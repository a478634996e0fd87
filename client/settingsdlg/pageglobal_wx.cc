// The global root, appearance and security pages: layout, loading, the
// exchange with their controls, saving, the masking question and the two
// history buttons.
#include "client/settingsdlg/pageglobal_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/settingspages.h"
#include "qsh32/util/sshprofile.h"
#include "wxcommon/messagebox.h"

namespace {

enum : unsigned int {
  kStrAppTitle = 128,
  kStrHostHistoryCleared = 20028,
  kStrUserHistoryCleared = 20029,
  kStrMaskingQuestion = 59415,
  kStrMaskingCaption = 59416,
  kStrGlobalRootText = 35650,
  kStrAppearanceHelp = 35651,
  kStrShowAddProfileDlg = 35652,
  kStrOfficeXPLook = 35653,
  kStrWindowCaption = 35654,
  kStrShowFilename = 35655,
  kStrShowHostname = 35656,
  kStrWindowLayout = 35657,
  kStrOpenAllWindows = 35658,
  kStrWindowLayoutText = 35659,
  kStrSecurityHelp = 35660,
  kStrClearHostname = 35661,
  kStrClearUsername = 35662,
  kStrClearClipboard = 35663,
  kStrClearAfterDisconnect = 35664,
  kStrMaskDisabled = 35665,
  kStrSsh1Group = 35666,
  kStrSsh1Allow = 35667,
  kStrSsh1Warn = 35668,
  kStrSsh1Deny = 35669,
  kStrHostKeyGroup = 35810,
  kStrStrict = 35811,
  kStrClearUserHistory = 35812,
  kStrClearHostHistory = 35813,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// A wrapped explanation at the top of a page.
void AddText(wxSizer* sizer, wxWindow* parent, unsigned int id) {
  auto* text = new wxStaticText(parent, wxID_ANY, Res(id));
  // The width is in device-independent pixels and scaled for the parent's display, so the text
  // breaks at the same place on high-resolution screens. Without the wrap the explanation would
  // stay on one long line and widen the page.
  text->Wrap(parent->FromDIP(420));
  sizer->Add(text, 0, wxBOTTOM, parent->FromDIP(8));
}

// The parent is the page itself or the static box around a group, while the sizer only decides the
// position. The new box is returned so that a caller can bind a handler to it; most callers drop
// the result, since the exchange finds the control by its id.
wxCheckBox* AddCheck(wxSizer* sizer, wxWindow* parent, int id, unsigned int label) {
  auto* box = new wxCheckBox(parent, id, Res(label));
  sizer->Add(box, 0, wxTOP | wxBOTTOM, parent->FromDIP(3));
  return box;
}

// Puts the finished column into an outer sizer that supplies the margin on all four sides. The
// page takes ownership of the outer sizer, and that one owns the column, so callers must not
// delete either.
void SetPageSizer(wxWindow* page, wxSizer* content) {
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(content, 1, wxEXPAND | wxALL, page->FromDIP(8));
  page->SetSizer(outer);
}

}  // namespace

// ---- CPageRootGlobal -------------------------------------------------------

CPageRootGlobal::CPageRootGlobal(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

// This page has no settings of its own, so it overrides neither the loading nor the saving nor the
// exchange.
void CPageRootGlobal::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  AddText(column, this, kStrGlobalRootText);
  SetPageSizer(this, column);
}

// ---- CPageAppearance -------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageAppearance, CSettingsPage);

// Needed by the dynamic class macro, which can only create an object without arguments.
CPageAppearance::CPageAppearance() : CSettingsPage(kTemplate) {}
CPageAppearance::CPageAppearance(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageAppearance::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  AddText(column, this, kStrAppearanceHelp);
  // Only this box has a handler of its own. The other four are read when the page saves.
  AddCheck(column, this, kIdShowAddProfileDlg, kStrShowAddProfileDlg)
      ->Bind(wxEVT_CHECKBOX, &CPageAppearance::OnShowAddProfile, this);
  AddCheck(column, this, kIdOfficeXPLook, kStrOfficeXPLook);

  auto* caption = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrWindowCaption));
  auto* caption_inner = new wxBoxSizer(wxVERTICAL);
  // The check boxes are children of the static box, not of the page, as wxStaticBoxSizer expects.
  // Their ids must still be unique within the page because the exchange addresses them by id
  // alone.
  AddCheck(caption_inner, caption->GetStaticBox(), kIdShowFilenameInTitle, kStrShowFilename);
  AddCheck(caption_inner, caption->GetStaticBox(), kIdShowHostnameInTitle, kStrShowHostname);
  caption->Add(caption_inner, 0, wxALL, FromDIP(4));
  column->Add(caption, 0, wxEXPAND | wxTOP, FromDIP(8));

  auto* layout = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrWindowLayout));
  auto* layout_inner = new wxBoxSizer(wxVERTICAL);
  AddText(layout_inner, layout->GetStaticBox(), kStrWindowLayoutText);
  AddCheck(layout_inner, layout->GetStaticBox(), kIdOpenAllWindows, kStrOpenAllWindows);
  layout->Add(layout_inner, 0, wxALL, FromDIP(4));
  column->Add(layout, 0, wxEXPAND | wxTOP, FromDIP(8));
  SetPageSizer(this, column);
}

// One list serves both directions: UpdateData(false) shows the members in the controls and
// UpdateData(true) reads the controls into the members. A new setting needs a line here as well as
// one in LoadSettings and one in SaveSettings.
void CPageAppearance::DoDataExchange(CDataExchange* dx) {
  dx->Check(kIdShowAddProfileDlg, &show_add_profile_);
  dx->Check(kIdOfficeXPLook, &office_xp_);
  dx->Check(kIdShowFilenameInTitle, &show_filename_);
  dx->Check(kIdShowHostnameInTitle, &show_hostname_);
  dx->Check(kIdOpenAllWindows, &open_all_windows_);
}

// Takes in all five boxes, not just the clicked one, so show_add_profile_dialog() and the other
// getters are current before the page is saved.
void CPageAppearance::OnShowAddProfile(wxCommandEvent&) { UpdateData(true); }

// Fills the members first and the controls last. The page must have a store when this is called,
// since every value is read through it.
void CPageAppearance::LoadSettings() {
  SetLoaded();
  const CConfig* store = Store();
  show_add_profile_ = store->GetBool(setting::kShowAddProfileDlg);
  office_xp_ = store->GetBool(setting::kOfficeXPLook);
  show_filename_ = store->GetBool(setting::kShowFilenameInTitle);
  show_hostname_ = store->GetBool(setting::kShowHostnameInTitle);
  open_all_windows_ = store->GetBool(setting::kAppearanceOpenAllWindows);
  // Has to follow the reads above; called earlier, it would show the previous members, which are
  // all off on a first load.
  UpdateData(false);
}

void CPageAppearance::SaveSettings(CConfig* fallback) {
  // A page that was never loaded still holds its default members, and writing those would
  // overwrite real settings with "off". A failed exchange also ends here, before the store and the
  // frame bars are touched.
  if (!IsLoaded() || !UpdateData(true)) return;
  // Without a store to save into, only the writing is left out; the bars below are still
  // refreshed.
  if (CConfig* store = SaveStore(fallback)) {
    store->SetBool(setting::kShowAddProfileDlg, show_add_profile_);
    store->SetBool(setting::kOfficeXPLook, office_xp_);
    store->SetBool(setting::kShowFilenameInTitle, show_filename_);
    store->SetBool(setting::kShowHostnameInTitle, show_hostname_);
    store->SetBool(setting::kAppearanceOpenAllWindows, open_all_windows_);
  }
  // The toolkit has one look only; applying the chosen one is redrawing
  // every frame's bars, done whether or not anything changed.
  CSshClientApp::Get().RefreshAllFrameBars();
}

// ---- CPageSecurity ---------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageSecurity, CSettingsPage);

CPageSecurity::CPageSecurity() : CSettingsPage(kTemplate) {}
CPageSecurity::CPageSecurity(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

// Builds the page from top to bottom: the check boxes for kept information, the SSH1 choice, the
// host key box and the two history buttons. Events are bound on the page, which receives them as
// they travel up from the child controls.
void CPageSecurity::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  AddText(column, this, kStrSecurityHelp);
  AddCheck(column, this, kIdClearHostname, kStrClearHostname);
  AddCheck(column, this, kIdClearUsername, kStrClearUsername);
  AddCheck(column, this, kIdClearClipboard, kStrClearClipboard);
  AddCheck(column, this, kIdClearAfterDisconnect, kStrClearAfterDisconnect);
  AddCheck(column, this, kIdMaskDisabled, kStrMaskDisabled);

  auto* ssh1 = new wxStaticBoxSizer(wxHORIZONTAL, this, Res(kStrSsh1Group));
  wxWindow* box = ssh1->GetStaticBox();
  // wxRB_GROUP starts a new group, and the two buttons after it join because they lack the style.
  // That makes the three exclude each other; giving the style to another one would split the
  // group.
  ssh1->Add(new wxRadioButton(box, kIdSsh1Allow, Res(kStrSsh1Allow), wxDefaultPosition,
                              wxDefaultSize, wxRB_GROUP),
            0, wxALL, FromDIP(4));
  ssh1->Add(new wxRadioButton(box, kIdSsh1Warn, Res(kStrSsh1Warn)), 0, wxALL, FromDIP(4));
  ssh1->Add(new wxRadioButton(box, kIdSsh1Deny, Res(kStrSsh1Deny)), 0, wxALL, FromDIP(4));
  column->Add(ssh1, 0, wxEXPAND | wxTOP, FromDIP(8));

  auto* host_key = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrHostKeyGroup));
  host_key->Add(new wxCheckBox(host_key->GetStaticBox(), kIdStrict, Res(kStrStrict)), 0, wxALL,
                FromDIP(4));
  column->Add(host_key, 0, wxEXPAND | wxTOP, FromDIP(8));

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, kIdClearUserHistory, Res(kStrClearUserHistory)), 0, wxRIGHT,
               FromDIP(8));
  buttons->Add(new wxButton(this, kIdClearHostHistory, Res(kStrClearHostHistory)));
  column->Add(buttons, 0, wxTOP, FromDIP(12));
  SetPageSizer(this, column);

  // One handler serves both history buttons and tells them apart by id.
  Bind(wxEVT_BUTTON, &CPageSecurity::OnButton, this);
  // Check box events from every box on the page arrive here, including those from inside the host
  // key group. Only the masking box is handled; the others are skipped so that they go on to the
  // parent windows.
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
    if (event.GetId() == kIdMaskDisabled)
      OnDisableMasking();
    else
      event.Skip();
  });
}

// Unknown ids are skipped, because a button event that is neither skipped nor handled further up
// would simply end at this page.
void CPageSecurity::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdClearHostHistory: OnClearHostHistory(); break;
    case kIdClearUserHistory: OnClearUserHistory(); break;
    default: event.Skip();
  }
}

void CPageSecurity::DoDataExchange(CDataExchange* dx) {
  dx->Check(kIdClearHostname, &clear_hostname_);
  dx->Check(kIdClearUsername, &clear_username_);
  dx->Check(kIdClearClipboard, &clear_clipboard_);
  dx->Check(kIdClearAfterDisconnect, &clear_after_disconnect_);
  dx->Check(kIdMaskDisabled, &mask_disabled_);
  // The position in this list is the stored level: Allow is 0, Warn is 1 and Deny is 2. Changing
  // the order would change the meaning of levels that are already saved, and the range check in
  // LoadSettings depends on there being three buttons.
  dx->Radio({kIdSsh1Allow, kIdSsh1Warn, kIdSsh1Deny}, &ssh1_level_);
  dx->Check(kIdStrict, &strict_);
}

// Like the appearance page, this needs a store and ends by pushing the members into the controls.
// The history flags are not touched, so loading again does not re-enable a Clear button that has
// done its work.
void CPageSecurity::LoadSettings() {
  SetLoaded();
  const CConfig* store = Store();
  clear_hostname_ = store->GetBool(setting::kClearHostname);
  clear_username_ = store->GetBool(setting::kClearUsername);
  clear_clipboard_ = store->GetBool(setting::kClearClipboard);
  clear_after_disconnect_ = store->GetBool(setting::kClearAfterDisconnect);
  mask_disabled_ = store->GetBool(setting::kSecurityMaskDisabled);
  ssh1_level_ = store->GetInt(setting::kSsh1WarningLevel);
  // A level no button stands for (above 2, or negative) is "Allow".
  if (ssh1_level_ < 0 || ssh1_level_ > 2) ssh1_level_ = 0;
  strict_ = store->GetBool(setting::kStrict);
  UpdateData(false);
}

// Writes all seven settings or none: the page must be loaded, the controls must be taken in and
// there must be a store. Clearing the histories is not part of saving, as the buttons act at once.
void CPageSecurity::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetBool(setting::kClearHostname, clear_hostname_);
  store->SetBool(setting::kClearUsername, clear_username_);
  store->SetBool(setting::kClearClipboard, clear_clipboard_);
  store->SetBool(setting::kClearAfterDisconnect, clear_after_disconnect_);
  store->SetBool(setting::kSecurityMaskDisabled, mask_disabled_);
  // A negative level stands for no chosen button and is stored as 0, "Allow". After a load the
  // level is 0 to 2, so this matters only if the exchange finds no button checked.
  store->SetInt(setting::kSsh1WarningLevel, ssh1_level_ < 0 ? 0 : ssh1_level_);
  store->SetBool(setting::kStrict, strict_);
}

// The click has already changed the box when this runs, so the exchange comes first to bring the
// new state into mask_disabled_. The other controls are taken in along with it.
void CPageSecurity::OnDisableMasking() {
  UpdateData(true);
  // Turning masking back on needs no confirmation; only a newly checked box leads to the question.
  if (!mask_disabled_) return;
  int answer =
      ShowMessageBoxById(kStrMaskingQuestion, kStrMaskingCaption, MB_OKCANCEL, MB_ICONERROR, 2);
  if (answer == IDOK) return;
  // Member and box are both put back, since UpdateData would otherwise copy the box's check mark
  // into the member again at the next save. SetValue sends no check box event, so the question is
  // not asked a second time.
  mask_disabled_ = false;
  if (auto* box = dynamic_cast<wxCheckBox*>(FindWindow(kIdMaskDisabled))) box->SetValue(false);
}

// Shared by both Clear buttons. The caller passes its own flag through `done`, so clearing the
// host list does not stop the user list from being cleared later. A second click on the same
// button returns at once, without a message.
void CPageSecurity::ClearHistory(const char* section, int name_id, unsigned int message_id,
                                 bool* done) {
  if (*done) return;
  ProfileDelSection(section, 0);
  // Only the page's own store is emptied here, not the fallback store a save may use. When the
  // page has none, the recent list is still deleted and the message still appears.
  if (CConfig* own = GetOwnStore()) own->SetString(name_id, "");
  *done = true;
  // Makes the page the owner of the message box for this one call. The previous owner must be put
  // back afterwards, or later boxes elsewhere would still belong to this page.
  wxWindow* previous = SetMessageBoxOwner(this);
  ShowMessageBoxById(message_id, kStrAppTitle, MB_OK, MB_ICONINFORMATION, 1);
  SetMessageBoxOwner(previous);
}

// The section, the setting and the flag must all be those of the host list; the user list below
// uses its own three.
void CPageSecurity::OnClearHostHistory() {
  ClearHistory(kRecentHostSection, setting::kHostName, kStrHostHistoryCleared,
               &host_history_cleared_);
}

void CPageSecurity::OnClearUserHistory() {
  ClearHistory(kRecentUserSection, setting::kUserName, kStrUserHistoryCleared,
               &user_history_cleared_);
}

// Has to run before the dialog asks for any of these pages. It only stores a factory for each page
// number; no page object exists until the factory is called with a store, an owner and an index.
void RegisterGlobalPages() {
  RegisterSettingsPage(kPageRootGlobal,
                       [](CConfig* store, wxWindow* owner, int index) -> CSettingsPage* {
                         return new CPageRootGlobal(store, owner, index);
                       });
  RegisterSettingsPage(kPageAppearance,
                       [](CConfig* store, wxWindow* owner, int index) -> CSettingsPage* {
                         return new CPageAppearance(store, owner, index);
                       });
  RegisterSettingsPage(kPageSecurity,
                       [](CConfig* store, wxWindow* owner, int index) -> CSettingsPage* {
                         return new CPageSecurity(store, owner, index);
                       });
}

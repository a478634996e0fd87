// The keyboard pages: layout, loading and saving, the Browse buttons and
// the keymap editor on the additional map file.
#include "client/settingsdlg/pagekeyboard_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "client/terminal/keymapeditor_wx.h"
#include "platform/pathutil.h"

namespace {

// Texts of the two pages.
enum : unsigned int {
  kStrBsIsDel = 35590,
  kStrDelIsBS = 35591,
  kStrAutoWrap = 35592,
  kStrReturnIsCRLF = 35593,
  kStrLockFunctionKeys = 35594,
  kStrKeypadMode = 35595,
  kStrNumericKeypad = 35596,
  kStrApplicationKeypad = 35597,
  kStrAltKeyAsMeta = 35598,
  kStrIgnore8bitControls = 35599,
  kStrKeymapLabel = 35600,
  kStrOutputMapLabel = 35601,
  kStrAdditionalLabel = 35602,
  kStrKeymapBrowse = 35411,  // "&Browse..."
  kStrOutputMapBrowse = 35603,
  kStrAdditionalBrowse = 35604,
  kStrEditAdditional = 35605,
  kStrBrowseTitle = 35606,
  kStrKeymapFilter = 35607,
  kStrOutputMapFilter = 35608,
  kStrAdditionalFilter = 61427,
};

// The string table holds UTF-8, so each text is decoded here before it reaches a control.
wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// A filter of the string table without its closing "||", as the toolkit's
// file dialog takes it.
std::string Filter(unsigned int id) {
  // Example: "Maps|*.map||" comes back as "Maps|*.map". The loop takes off as many closing pairs
  // as there are, but a single closing bar stays. The size test comes first because size() - 2
  // would wrap around on a text shorter than two characters; an empty text is returned as it is.
  std::string filter = LoadResString(id);
  while (filter.size() >= 2 && filter.compare(filter.size() - 2, 2, "||") == 0)
    filter.resize(filter.size() - 2);
  return filter;
}

// Used by Browse when no chooser is installed. It keeps the contract of KeyboardMapChooser: UTF-8
// in and out, and "" for a cancelled dialog, which Browse takes as "leave the field alone".
std::string ToolkitChooser(wxWindow* parent, const KeyboardMapBrowse& request) {
  wxFileDialog dialog(parent, wxString::FromUTF8(request.title), wxString::FromUTF8(request.folder),
                      wxEmptyString, wxString::FromUTF8(request.filter),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return "";
  // With ".map" as the default extension, a typed "work" becomes "work.map" if there is no file
  // "work" but there is a "work.map". The dot is looked for from the base name on, so that a
  // folder such as "keys.old" does not count as an extension.
  std::string path = dialog.GetPath().utf8_string();
  // A name typed without an extension means the file with the default one,
  // unless a file of that very name exists.
  if (!request.default_extension.empty() &&
      path.find('.', BaseNameOffset(path)) == std::string::npos && !wxFileExists(path) &&
      wxFileExists(path + request.default_extension))
    path += request.default_extension;
  // When neither file exists the name goes back as typed, without the extension.
  return path;
}

// One chooser serves all maps pages of the process. It is built on the first call and starts
// empty, which Browse tests for; it is returned by reference so that SetFileChooser can swap its
// content.
KeyboardMapChooser& Chooser() {
  static KeyboardMapChooser chooser;
  return chooser;
}

}  // namespace

// ---- CPageKeyboard ---------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageKeyboard, CSettingsPage);

// The dynamic class macro needs a constructor without arguments. A page made this way is given no
// store, and LoadSettings relies on having one.
CPageKeyboard::CPageKeyboard() : CSettingsPage(kTemplate) {}
CPageKeyboard::CPageKeyboard(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

// The control ids given here are the ones DoDataExchange looks for, so a box added here needs a
// line there as well, and a member with its load and save.
void CPageKeyboard::CreateControls() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  const std::pair<int, unsigned int> first_boxes[] = {{kIdBsIsDel, kStrBsIsDel},
                                                      {kIdDelIsBS, kStrDelIsBS},
                                                      {kIdAutoWrap, kStrAutoWrap},
                                                      {kIdReturnIsCRLF, kStrReturnIsCRLF},
                                                      {kIdLockFunctionKeys, kStrLockFunctionKeys}};
  for (const auto& [id, text] : first_boxes)
    top->Add(new wxCheckBox(this, id, Res(text)), 0, wxALL, FromDIP(4));

  auto* keypad = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrKeypadMode));
  wxWindow* box = keypad->GetStaticBox();
  // wxRB_GROUP starts the group and the next radio button joins it, so choosing one clears the
  // other. Both are children of the static box, as the toolkit wants for controls inside one.
  keypad->Add(new wxRadioButton(box, kIdNumericKeypad, Res(kStrNumericKeypad), wxDefaultPosition,
                                wxDefaultSize, wxRB_GROUP),
              0, wxALL, FromDIP(4));
  keypad->Add(new wxRadioButton(box, kIdApplicationKeypad, Res(kStrApplicationKeypad)), 0, wxALL,
              FromDIP(4));
  top->Add(keypad, 0, wxALL, FromDIP(4));

  top->Add(new wxCheckBox(this, kIdAltKeyAsMeta, Res(kStrAltKeyAsMeta)), 0, wxALL, FromDIP(4));
  top->Add(new wxCheckBox(this, kIdIgnore8bitControls, Res(kStrIgnore8bitControls)), 0, wxALL,
           FromDIP(4));
  SetSizer(top);
}

// Works in both directions: UpdateData(false) puts the members into the controls, UpdateData(true)
// takes the controls into the members.
void CPageKeyboard::DoDataExchange(CDataExchange* dx) {
  dx->Check(kIdBsIsDel, &bs_is_del_);
  dx->Check(kIdDelIsBS, &del_is_bs_);
  dx->Check(kIdAutoWrap, &auto_wrap_);
  dx->Check(kIdReturnIsCRLF, &return_is_crlf_);
  dx->Check(kIdLockFunctionKeys, &lock_function_keys_);
  // The member is the position in this list: 0 for numeric, 1 for application. Changing the order
  // here would turn the meaning of the saved setting around.
  dx->Radio({kIdNumericKeypad, kIdApplicationKeypad}, &keypad_);
  dx->Check(kIdAltKeyAsMeta, &alt_key_as_meta_);
  dx->Check(kIdIgnore8bitControls, &ignore_8bit_);
}

// Needs a store, since the pointer is used without a test. SetLoaded is what later lets
// SaveSettings write.
void CPageKeyboard::LoadSettings() {
  SetLoaded();
  const CConfig* store = Store();
  bs_is_del_ = store->GetBool(setting::kBsIsDel);
  del_is_bs_ = store->GetBool(setting::kDelIsBS);
  auto_wrap_ = store->GetBool(setting::kAutoWrap);
  return_is_crlf_ = store->GetBool(setting::kReturnIsCRLF);
  lock_function_keys_ = store->GetBool(setting::kLockFunctionKeys);
  // The setting is a bool and the member an index, so after loading one of the two buttons is
  // chosen and the initial -1 is gone.
  keypad_ = store->GetBool(setting::kApplicationKeypad) ? 1 : 0;
  alt_key_as_meta_ = store->GetBool(setting::kAltKeyAsMeta);
  ignore_8bit_ = store->GetBool(setting::kIgnore8bitControls);
  UpdateData(false);
}

void CPageKeyboard::SaveSettings(CConfig* fallback) {
  // The loaded test comes first, so a page never loaded does not even read its controls. Without
  // it the member defaults would overwrite the profile's stored values.
  if (!IsLoaded() || !UpdateData(true)) return;
  // The members have already taken the controls' values here; without a store they keep them and
  // nothing is written.
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetBool(setting::kBsIsDel, bs_is_del_);
  store->SetBool(setting::kDelIsBS, del_is_bs_);
  store->SetBool(setting::kAutoWrap, auto_wrap_);
  store->SetBool(setting::kReturnIsCRLF, return_is_crlf_);
  store->SetBool(setting::kLockFunctionKeys, lock_function_keys_);
  // Only index 1 means application; 0 and -1 (none chosen) are both saved as false.
  store->SetBool(setting::kApplicationKeypad, keypad_ == 1);
  store->SetBool(setting::kAltKeyAsMeta, alt_key_as_meta_);
  store->SetBool(setting::kIgnore8bitControls, ignore_8bit_);
}

// ---- CPageKeyboardMaps -----------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageKeyboardMaps, CSettingsPage);

CPageKeyboardMaps::CPageKeyboardMaps() : CSettingsPage(kTemplate) {}
CPageKeyboardMaps::CPageKeyboardMaps(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

// After the swap the parameter holds the previous chooser, which is returned so that the caller
// can put it back later. An empty function brings the toolkit's dialog back.
KeyboardMapChooser CPageKeyboardMaps::SetFileChooser(KeyboardMapChooser chooser) {
  std::swap(Chooser(), chooser);
  return chooser;
}

// Static and free of any window, so a request can be looked at without opening a dialog. Any id
// other than the first two gets the request for the additional map file.
KeyboardMapBrowse CPageKeyboardMaps::BrowseRequest(int button_id) {
  KeyboardMapBrowse request;
  request.title = LoadResString(kStrBrowseTitle);
  switch (button_id) {
    // The keymap and output map requests leave folder and extension empty: the dialog picks where
    // it starts, and a typed name is not completed.
    case kIdKeymapBrowse: request.filter = Filter(kStrKeymapFilter); break;
    case kIdOutputMapBrowse: request.filter = Filter(kStrOutputMapFilter); break;
    default:
      request.filter = Filter(kStrAdditionalFilter);
      request.folder = GetUserDirectory(kUserDirBase);
      request.default_extension = ".map";
      break;
  }
  return request;
}

void CPageKeyboardMaps::CreateControls() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(3, FromDIP(6), FromDIP(6));
  // Column 1 holds the text fields; it alone takes the extra width when the page grows, while
  // labels and buttons keep theirs.
  grid->AddGrowableCol(1);
  struct Row {
    unsigned int label;
    int field;
    int button;
    unsigned int button_text;
  };
  const Row rows[] = {
      {kStrKeymapLabel, kIdKeymapFile, kIdKeymapBrowse, kStrKeymapBrowse},
      {kStrOutputMapLabel, kIdOutputMapFile, kIdOutputMapBrowse, kStrOutputMapBrowse},
      {kStrAdditionalLabel, kIdAdditionalFile, kIdAdditionalBrowse, kStrAdditionalBrowse},
  };
  for (const Row& row : rows) {
    grid->Add(new wxStaticText(this, wxID_ANY, Res(row.label)), 0, wxALIGN_CENTER_VERTICAL);
    auto* field =
        new wxTextCtrl(this, row.field, wxEmptyString, wxDefaultPosition, wxSize(FromDIP(260), -1));
    grid->Add(field, 1, wxEXPAND);
    grid->Add(new wxButton(this, row.button, Res(row.button_text)));
  }
  top->Add(grid, 0, wxEXPAND | wxALL, FromDIP(6));
  top->Add(new wxButton(this, kIdEditAdditional, Res(kStrEditAdditional)), 0, wxALIGN_RIGHT | wxALL,
           FromDIP(6));
  SetSizer(top);
  // Button events climb from the button to its parent, so this one binding on the page serves all
  // four buttons.
  Bind(wxEVT_BUTTON, &CPageKeyboardMaps::OnButton, this);
}

void CPageKeyboardMaps::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdKeymapBrowse: OnBrowseKeymap(); break;
    case kIdOutputMapBrowse: OnBrowseOutputMap(); break;
    case kIdAdditionalBrowse: OnBrowseAdditional(); break;
    case kIdEditAdditional: OnEditAdditional(); break;
    default: event.Skip();
  }
}

// The limit matters when reading the controls: a path that is too long makes UpdateData(true)
// fail, and SaveSettings then writes none of the three paths.
void CPageKeyboardMaps::DoDataExchange(CDataExchange* dx) {
  dx->Text(kIdKeymapFile, &keymap_file_, kMaxPath);
  dx->Text(kIdOutputMapFile, &output_map_file_, kMaxPath);
  dx->Text(kIdAdditionalFile, &additional_file_, kMaxPath);
}

void CPageKeyboardMaps::LoadSettings() {
  SetLoaded();
  const CConfig* store = Store();
  keymap_file_ = store->GetCString(setting::kKeymapFile);
  output_map_file_ = store->GetCString(setting::kOutputMapFile);
  // The additional map file is stored under a setting whose name differs from the field's;
  // SaveSettings uses the same one.
  additional_file_ = store->GetCString(setting::kSimpleKeyboardMapFile);
  UpdateData(false);
}

void CPageKeyboardMaps::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetString(setting::kKeymapFile, keymap_file_.c_str());
  store->SetString(setting::kOutputMapFile, output_map_file_.c_str());
  store->SetString(setting::kSimpleKeyboardMapFile, additional_file_.c_str());
}

// Changes only the text of the field. The member and the setting follow when SaveSettings reads
// the controls.
void CPageKeyboardMaps::Browse(int button_id, int field_id) {
  // The cast gives null both when there is no window of that id, as before CreateControls, and
  // when it is not a text field.
  auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(field_id));
  if (!field) return;
  KeyboardMapBrowse request = BrowseRequest(button_id);
  std::string path = Chooser() ? Chooser()(this, request) : ToolkitChooser(this, request);
  // ChangeValue, unlike SetValue, sends no text event.
  if (!path.empty()) field->ChangeValue(wxString::FromUTF8(path));
}

void CPageKeyboardMaps::OnBrowseKeymap() { Browse(kIdKeymapBrowse, kIdKeymapFile); }
void CPageKeyboardMaps::OnBrowseOutputMap() { Browse(kIdOutputMapBrowse, kIdOutputMapFile); }
void CPageKeyboardMaps::OnBrowseAdditional() { Browse(kIdAdditionalBrowse, kIdAdditionalFile); }

// Works on the text in the field, not on additional_file_, so a path typed but not yet saved is
// the one the editor opens.
void CPageKeyboardMaps::OnEditAdditional() {
  auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(kIdAdditionalFile));
  if (!field) return;
  CDlgKeymapEditor editor(nullptr);
  std::string current = field->GetValue().utf8_string();
  if (!current.empty()) editor.SetFileName(current);
  // The result of the dialog is not looked at: the field takes the name the editor holds at the
  // end, however it was closed. An empty name leaves the field as it was.
  editor.ShowModal();
  if (!editor.GetFileName().empty()) field->ChangeValue(wxString::FromUTF8(editor.GetFileName()));
}

// Registers one factory for each page id. The lambdas capture nothing, so they depend on no
// object's lifetime, and they name the base class as return type because each makes a different
// page class.
void RegisterKeyboardPages() {
  RegisterSettingsPage(kPageKeyboard,
                       [](CConfig* store, wxWindow* owner, int index) -> CSettingsPage* {
                         return new CPageKeyboard(store, owner, index);
                       });
  RegisterSettingsPage(kPageKeyboardMaps,
                       [](CConfig* store, wxWindow* owner, int index) -> CSettingsPage* {
                         return new CPageKeyboardMaps(store, owner, index);
                       });
}

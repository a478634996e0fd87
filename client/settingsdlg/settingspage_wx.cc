/*
 * Moves values between a settings page's members and its controls, and runs a page through
 * creation, activation and leaving. CreatePage makes the window and controls once and then loads;
 * the dialog next calls OnSetActive, and OnKillActive before it shows another page. UpdateData
 * builds a CDataExchange for a single pass and hands it to the page's DoDataExchange, so one list
 * of calls serves both directions. The first refusal in a pass sets a flag that turns the later
 * calls into no-ops and makes UpdateData return false. Each protocol step is also reported to one
 * process-wide recorder, if set.
 */
#include "client/settingsdlg/settingspage_wx.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/shell/dialogtext.h"
#include "wxcommon/messagebox.h"

wxDEFINE_EVENT(EVT_SETTINGS_PAGE_ACTIVE, wxCommandEvent);

namespace {

SettingsTrace& TraceSlot() {
  static SettingsTrace trace;
  return trace;
}

// Text and combo boxes keep their content as a value, so both are tried before the label that
// other windows fall back to. A missing control reads as an empty string.
std::string ControlText(wxWindow* control) {
  if (auto* text = dynamic_cast<wxTextCtrl*>(control)) return text->GetValue().utf8_string();
  if (auto* combo = dynamic_cast<wxComboBox*>(control)) return combo->GetValue().utf8_string();
  return control ? control->GetLabel().utf8_string() : std::string();
}

void SetControlText(wxWindow* control, const std::string& value) {
  if (auto* text = dynamic_cast<wxTextCtrl*>(control))
    text->ChangeValue(wxString::FromUTF8(value));
  else if (auto* combo = dynamic_cast<wxComboBox*>(control))
    combo->SetValue(wxString::FromUTF8(value));
  else if (control)
    control->SetLabel(wxString::FromUTF8(value));
}

// Parses a whole number the way a dialog field does: blanks around it are
// allowed, anything else is not.
bool ParseNumber(const std::string& text, bool allow_sign, long long* value) {
  // Leading blanks go first so that the minus test sees the first real character: " -5" is refused
  // for an unsigned field.
  const char* start = text.c_str();
  while (*start == ' ' || *start == '\t') ++start;
  if (!allow_sign && *start == '-') return false;
  if (*start == '\0') return false;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Text left after the trailing blanks refuses the whole entry: "12 " gives 12, "12x" fails.
  if (*end != '\0') return false;
  *value = parsed;
  return true;
}

}  // namespace

SettingsTrace SetSettingsTrace(SettingsTrace trace) {
  // After the swap the parameter holds the previous recorder, which is what the caller gets back.
  std::swap(TraceSlot(), trace);
  return trace;
}

void TraceSettingsStep(int index, const char* step) {
  if (TraceSlot()) TraceSlot()(std::to_string(index) + ":" + step);
}

// ---- CDataExchange ---------------------------------------------------------

CDataExchange::CDataExchange(wxWindow* page, bool save_and_validate)
    : page_(page), saving_(save_and_validate) {}

wxWindow* CDataExchange::Control(int id) const { return page_ ? page_->FindWindow(id) : nullptr; }

void CDataExchange::Fail(int id, const std::string& text) {
  if (failed_) return;
  failed_ = true;
  ShowMessageBox(text, nullptr, MB_OK, MB_ICONEXCLAMATION, 0);
  wxWindow* control = Control(id);
  if (!control) return;
  control->SetFocus();
  if (auto* field = dynamic_cast<wxTextCtrl*>(control)) field->SelectAll();
  else if (auto* combo = dynamic_cast<wxComboBox*>(control)) combo->SelectAll();
}

void CDataExchange::Text(int id, std::string* value, size_t max_chars) {
  if (failed_) return;
  wxWindow* control = Control(id);
  if (!saving_) {
    SetControlText(control, *value);
    // A stored text longer than the limit stays whole, so that leaving the
    // page refuses it instead of cutting it silently.
    if (auto* field = dynamic_cast<wxTextCtrl*>(control); field && max_chars > 0)
      field->SetMaxLength(CharacterCount(*value) <= max_chars ? max_chars : 0);
    return;
  }
  std::string text = ControlText(control);
  if (max_chars > 0 && CharacterCount(text) > max_chars) {
    Fail(id, FillNumbered(kStrEnterNoMoreThan, {std::to_string(max_chars)}));
    return;
  }
  *value = text;
}

// True comes back only when saving with an accepted number, so Int and UInt leave the member alone
// otherwise. With Int and a range of 1 to 100, "500" gets the range message, while "3000000000"
// exceeds a 32-bit int and gets the "enter an integer" message.
bool CDataExchange::ExchangeNumber(int id, long long shown, bool is_signed, long long min,
                                   long long max, long long* parsed) {
  if (failed_) return false;
  wxWindow* control = Control(id);
  if (!saving_) {
    SetControlText(control, std::to_string(shown));
    return false;
  }
  // A number the field's type cannot hold is no number of that type.
  long long type_min = is_signed ? INT_MIN : 0;
  long long type_max = is_signed ? INT_MAX : UINT_MAX;
  if (!ParseNumber(ControlText(control), is_signed, parsed) || *parsed < type_min ||
      *parsed > type_max) {
    Fail(id, LoadResString(is_signed ? kStrEnterInteger : kStrEnterPositiveInteger));
    return false;
  }
  if (*parsed < min || *parsed > max) {
    Fail(id, FillNumbered(kStrEnterIntegerBetween, {std::to_string(min), std::to_string(max)}));
    return false;
  }
  return true;
}

void CDataExchange::Int(int id, int* value, int min, int max) {
  long long parsed = 0;
  if (ExchangeNumber(id, *value, true, min, max, &parsed)) *value = static_cast<int>(parsed);
}

void CDataExchange::UInt(int id, unsigned* value, unsigned min, unsigned max) {
  long long parsed = 0;
  if (ExchangeNumber(id, *value, false, min, max, &parsed)) *value = static_cast<unsigned>(parsed);
}

void CDataExchange::Check(int id, bool* value) {
  if (failed_) return;
  auto* box = dynamic_cast<wxCheckBox*>(Control(id));
  if (!box) return;
  if (saving_)
    *value = box->GetValue();
  else
    box->SetValue(*value);
}

void CDataExchange::Radio(std::initializer_list<int> ids, int* value) {
  if (failed_) return;
  int n = 0;
  // Starts at none, and the test for a negative value below lets the first chosen button win.
  if (saving_) *value = -1;
  for (int id : ids) {
    auto* button = dynamic_cast<wxRadioButton*>(Control(id));
    if (button) {
      if (saving_) {
        if (button->GetValue() && *value < 0) *value = n;
      } else {
        button->SetValue(n == *value);
      }
    }
    // Counts missing buttons too, so the index stays the position in ids: with the second of three
    // absent, choosing the third still gives 2.
    ++n;
  }
}

void CDataExchange::ListIndex(int id, int* value) {
  if (failed_) return;
  // Choice, combo and list boxes share this base beside wxWindow, hence the cross cast; their
  // "nothing selected" value is -1.
  auto* items = dynamic_cast<wxItemContainer*>(Control(id));
  if (!items) return;
  if (saving_)
    *value = items->GetSelection();
  else
    items->SetSelection(*value);
}

// ---- CSettingsPage ---------------------------------------------------------

wxIMPLEMENT_ABSTRACT_CLASS(CSettingsPage, wxPanel);

CSettingsPage::CSettingsPage(int template_id) : template_id_(template_id) {}

CSettingsPage::CSettingsPage(int template_id, CConfig* store, wxWindow* owner, int index)
    : template_id_(template_id), store_(store), owner_(owner), index_(index) {}

CSettingsPage::~CSettingsPage() = default;

CConfig* CSettingsPage::Store() const { return store_ ? store_ : GetSettings(); }

bool CSettingsPage::CreatePage(wxWindow* parent) {
  if (created_) return true;
  if (!wxPanel::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxTAB_TRAVERSAL | wxNO_BORDER))
    return false;
  // Must be set before OnInitDialog, because UpdateData does nothing while it is false and a
  // LoadSettings that fills the controls through it would leave them blank.
  created_ = true;
  CreateControls();
  OnInitDialog();
  return true;
}

bool CSettingsPage::OnInitDialog() {
  TraceSettingsStep(index_, "OnInitDialog");
  TraceSettingsStep(index_, "LoadSettings");
  LoadSettings();
  return true;
}

bool CSettingsPage::OnSetActive() {
  TraceSettingsStep(index_, "OnSetActive");
  if (owner_) {
    TraceSettingsStep(index_, "post");
    auto* event = new wxCommandEvent(EVT_SETTINGS_PAGE_ACTIVE);
    event->SetInt(index_);
    // The queue takes ownership of the event and delivers it later, from the event loop. By then a
    // change made through the tree has updated CurrentSettingsPage, so the dialog's OnPageActive
    // finds nothing left to do.
    wxQueueEvent(owner_, event);
  }
  if (auto_load_save_) {
    TraceSettingsStep(index_, "LoadSettings");
    LoadSettings();
  }
  return true;
}

bool CSettingsPage::OnKillActive() {
  TraceSettingsStep(index_, "OnKillActive");
  // Runs before this method's own exchange, so by itself it sees the members as last taken in; the
  // dialog's OnSelChanging has already run UpdateData for a change through the tree.
  if (!ValidateSettings()) return false;
  if (auto_load_save_) {
    if (!UpdateData(true)) return false;
    TraceSettingsStep(index_, "SaveSettings");
    // The global store is passed as the fallback, which SaveStore picks only for a page without
    // its own store.
    SaveSettings(GetSettings());
  }
  return true;
}

// Members copied before a refused control keep their new values; nothing is rolled back.
bool CSettingsPage::UpdateData(bool save_and_validate) {
  if (!created_) return true;
  if (save_and_validate) TraceSettingsStep(index_, "exchange");
  CDataExchange dx(this, save_and_validate);
  DoDataExchange(&dx);
  return !dx.Failed();
}

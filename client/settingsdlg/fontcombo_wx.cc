// The face field of the font settings and the size and script lists it
// fills.
#include "client/settingsdlg/fontcombo_wx.h"

#include <wx/combobox.h>
#include <wx/dc.h>
#include <wx/fontenum.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <stdint.h>

#include "client/res/resbitmaps.h"
#include "client/settingsdlg/fontfaces.h"
#include "client/settingsdlg/printingpage.h"

namespace {

const int kMarkWidth = 15;
const int kTextIndent = 17;

// Item data of a face: 1 for a TrueType face.
void* FaceData(bool truetype) { return reinterpret_cast<void*>(static_cast<intptr_t>(truetype)); }

}  // namespace

int FindEntryBeginningWith(const wxItemContainerImmutable& items, const std::string& text) {
  wxString prefix = wxString::FromUTF8(text).Lower();
  for (unsigned int i = 0; i < items.GetCount(); ++i)
    if (items.GetString(i).Lower().StartsWith(prefix)) return static_cast<int>(i);
  return wxNOT_FOUND;
}

const char* const CFontComboBox::kLineDrawFaces[2] = {"linedraw", "Kelvarin SSH LineDraw"};

bool CFontComboBox::Create(wxWindow* parent) {
  if (!wxOwnerDrawnComboBox::Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                    wxDefaultSize, 0, nullptr, wxCB_SORT))
    return false;
  Bind(wxEVT_COMBOBOX, &CFontComboBox::OnSelectionChange, this);
  if (GetTextCtrl()) GetTextCtrl()->Bind(wxEVT_KILL_FOCUS, &CFontComboBox::OnTextFocusLost, this);
  return true;
}

void CFontComboBox::Init(unsigned int bitmap_id) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (LoadResBitmap(bitmap_id, &data, &size)) {
    wxMemoryInputStream stream(data, size);
    wxImage image(stream, wxBITMAP_TYPE_BMP);
    if (image.IsOk()) {
      image.SetMaskColour(255, 0, 255);
      marks_.Create(kMarkWidth, image.GetHeight(), true, 1);
      marks_.Add(wxBitmap(image));
    }
  }
  Clear();
  wxArrayString faces = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, true);
  for (const wxString& face : faces) {
    if (face == kLineDrawFaces[0] || face == kLineDrawFaces[1]) continue;
    if (FindString(face, false) != wxNOT_FOUND) continue;
    Append(face, FaceData(FaceIsTrueType(face.ToStdString())));
  }
  RebuildScripts();
}

void CFontComboBox::SelectFace(const std::string& name) {
  if (GetCount() == 0) return;
  int index = FindEntryBeginningWith(*this, name);
  SetSelection(index == wxNOT_FOUND ? 0 : index);
  RebuildSizes();
}

void CFontComboBox::SetSize(int points) {
  if (!size_combo_) return;
  wxString text = wxString::Format("%d", points);
  int index = size_combo_->FindString(text, true);
  if (index != wxNOT_FOUND)
    size_combo_->SetSelection(index);
  else
    size_combo_->ChangeValue(text);
}

int CFontComboBox::GetSelectedCharSet() const {
  if (!script_combo_) return -1;
  int index = script_combo_->GetSelection();
  if (index == wxNOT_FOUND) return -1;
  return static_cast<int>(reinterpret_cast<intptr_t>(script_combo_->GetClientData(index)));
}

void CFontComboBox::OnSelectionChange(wxCommandEvent& event) {
  RebuildSizes();
  event.Skip();
}

void CFontComboBox::OnTextFocusLost(wxFocusEvent& event) {
  SelectFace(GetValue().ToStdString());
  event.Skip();
}

// Every face here is scalable: the size list is the fixed one; the size
// field keeps its number.
void CFontComboBox::RebuildSizes() {
  if (GetSelection() == wxNOT_FOUND) return;
  if (size_combo_) {
    int points = DecimalOrZero(size_combo_->GetValue().ToStdString());
    size_combo_->Clear();
    for (const std::string& size : ScalableFontSizes()) size_combo_->Append(size);
    SetSize(points);
  }
  RebuildScripts();
}

void CFontComboBox::RebuildScripts() {
  if (!script_combo_ || GetSelection() == wxNOT_FOUND) return;
  script_combo_->Clear();
  int selection = -1;
  std::vector<ScriptEntry> scripts = BuildScriptList(
      FaceCharSets(GetString(GetSelection()).ToStdString()), wanted_charset_, &selection);
  for (const ScriptEntry& script : scripts)
    script_combo_->Append(wxString::FromUTF8(script.name),
                          reinterpret_cast<void*>(static_cast<intptr_t>(script.charset)));
  if (selection >= 0) script_combo_->SetSelection(selection);
}

void CFontComboBox::OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const {
  if (item < 0) return;
  wxDCTextColourChanger text_colour(dc);
  if ((flags & wxODCB_PAINTING_SELECTED) && !(flags & wxODCB_PAINTING_CONTROL))
    text_colour.Set(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
  bool truetype = GetClientData(item) != nullptr;
  if (truetype && marks_.GetImageCount() > 1)
    marks_.Draw(1, dc, rect.x, rect.y + 1, wxIMAGELIST_DRAW_TRANSPARENT);
  dc.DrawText(GetString(item), rect.x + kTextIndent, rect.y + 1);
}

wxCoord CFontComboBox::OnMeasureItem(size_t) const { return GetCharHeight() + 4; }

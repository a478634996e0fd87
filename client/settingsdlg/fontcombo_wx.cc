// The face field of the font settings and the size and script lists it
// fills.
#include "client/settingsdlg/fontcombo_wx.h"

#include <wx/combobox.h>
#include <wx/dc.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <stdint.h>

#include "client/res/resbitmaps.h"
#include "client/settingsdlg/fontfaces.h"
#include "client/settingsdlg/printingpage.h"

namespace {

// The width of one mark in the image list. Text starts at 17, which leaves 2 pixels between the
// mark and the name.
const int kMarkWidth = 15;
const int kTextIndent = 17;

// Item data of a face: 1 for a scalable face.
void* FaceData(bool scalable) { return reinterpret_cast<void*>(static_cast<intptr_t>(scalable)); }

}  // namespace

// An empty text is a prefix of every entry, so it finds entry 0 unless the list is empty.
int FindEntryBeginningWith(const wxItemContainerImmutable& items, const std::string& text) {
  wxString prefix = wxString::FromUTF8(text).Lower();
  for (unsigned int i = 0; i < items.GetCount(); ++i)
    if (items.GetString(i).Lower().StartsWith(prefix)) return static_cast<int>(i);
  return wxNOT_FOUND;
}

const char* const CFontComboBox::kLineDrawFaces[2] = {"linedraw", "Kelvarin SSH LineDraw"};

bool CFontComboBox::Create(wxWindow* parent, wxWindowID id) {
  if (!wxOwnerDrawnComboBox::Create(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                    nullptr, wxCB_SORT))
    return false;
  Bind(wxEVT_COMBOBOX, &CFontComboBox::OnSelectionChange, this);
  // The focus sits in the inner text control while the user types, so the loss of focus has to be
  // caught there and not on the combo box.
  if (GetTextCtrl()) GetTextCtrl()->Bind(wxEVT_KILL_FOCUS, &CFontComboBox::OnTextFocusLost, this);
  return true;
}

void CFontComboBox::Init(unsigned int bitmap_id) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  // If the picture is missing or unreadable, marks_ stays empty and the faces are listed without
  // marks.
  if (LoadResBitmap(bitmap_id, &data, &size)) {
    wxMemoryInputStream stream(data, size);
    wxImage image(stream, wxBITMAP_TYPE_BMP);
    if (image.IsOk()) {
      // Magenta pixels of the picture become transparent.
      image.SetMaskColour(255, 0, 255);
      marks_.Create(kMarkWidth, image.GetHeight(), true, 1);
      marks_.Add(wxBitmap(image));
    }
  }
  Clear();
  for (const FontFace& face : CurrentFontEnumerator().FixedPitchFaces()) {
    if (face.name == kLineDrawFaces[0] || face.name == kLineDrawFaces[1]) continue;
    wxString name = wxString::FromUTF8(face.name);
    // The enumerator may report a face more than once. The search ignores case, so names that
    // differ only in case give one entry, and the first one's scalable mark stays.
    if (name.empty() || FindString(name, false) != wxNOT_FOUND) continue;
    Append(name, FaceData(face.scalable));
  }
  RebuildScripts();
}

void CFontComboBox::SelectFace(const std::string& name) {
  if (GetCount() == 0) return;
  // The prefix match comes first, so a partly typed name is enough; the font system is asked only
  // when nothing in the list begins with it.
  int index = FindEntryBeginningWith(*this, name);
  // A name that is not installed (the default "Courier New" is only an
  // alias here) keeps the face the font system would draw for it, so that
  // OK on an untouched page does not change the user's font.
  if (index == wxNOT_FOUND) {
    std::string matched = CurrentFontEnumerator().MatchFamily(name);
    if (!matched.empty()) index = FindString(wxString::FromUTF8(matched), false);
  }
  SetSelection(index == wxNOT_FOUND ? 0 : index);
  // SetSelection() sends no wxEVT_COMBOBOX, so OnSelectionChange() does not run and the lists must
  // be rebuilt here.
  RebuildSizes();
}

// Picks the list entry if there is one, so that the list and the field agree. ChangeValue() sets
// other numbers without sending a text event.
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
  // The character set is kept in the item's pointer value itself, so there is nothing to free. Set
  // 0 is stored as a null pointer and reads back as 0.
  return static_cast<int>(reinterpret_cast<intptr_t>(script_combo_->GetClientData(index)));
}

int CFontComboBox::GetSizeFieldPoints() const {
  return size_combo_ ? DecimalOrZero(size_combo_->GetValue().utf8_string()) : 0;
}

void CFontComboBox::OnSelectionChange(wxCommandEvent& event) {
  // Runs before Skip() passes the event on, so the lists already fit the new face when a further
  // handler sees it.
  RebuildSizes();
  event.Skip();
}

void CFontComboBox::OnTextFocusLost(wxFocusEvent& event) {
  // Typed text is turned into a listed face as soon as the field is left: "cour" becomes the first
  // entry that begins so. Skip() lets the text control do its own focus handling.
  SelectFace(GetValue().utf8_string());
  event.Skip();
}

// A scalable face offers the fixed size list; any other face the sizes it
// comes in, in points at the screen's resolution, each with its number as
// item data.  The size field keeps its number.
void CFontComboBox::RebuildSizes() {
  int face = GetSelection();
  if (face == wxNOT_FOUND) return;
  if (size_combo_) {
    // Read before Clear(), which empties the field along with the list. SetSize() puts the number
    // back even when the new face does not offer it.
    int points = GetSizeFieldPoints();
    size_combo_->Clear();
    if (IsScalableEntry(face)) {
      for (const std::string& size : ScalableFontSizes()) size_combo_->Append(size);
    } else {
      int ppi = wxScreenDC().GetPPI().y;
      // If the screen reports no resolution, the last known one stays in use, at first 96, so the
      // division into points has a valid divisor.
      if (ppi > 0) resolution_ = ppi;
      std::vector<int> pixels = CurrentFontEnumerator().PixelSizes(GetString(face).utf8_string());
      for (int size : PointSizesFromPixels(pixels, resolution_))
        size_combo_->Append(wxString::Format("%d", size),
                            reinterpret_cast<void*>(static_cast<intptr_t>(size)));
    }
    SetSize(points);
  }
  // Outside the test for the size list, so the scripts follow the face even on a page without
  // sizes.
  RebuildScripts();
}

void CFontComboBox::RebuildScripts() {
  // Without a selected face the script list is left as it is.
  if (!script_combo_ || GetSelection() == wxNOT_FOUND) return;
  script_combo_->Clear();
  int selection = -1;
  // BuildScriptList() also reports which entry to select for wanted_charset_. If that stays
  // negative nothing is selected, and GetSelectedCharSet() returns -1.
  std::vector<ScriptEntry> scripts = BuildScriptList(
      FaceCharSets(GetString(GetSelection()).utf8_string()), wanted_charset_, &selection);
  for (const ScriptEntry& script : scripts)
    script_combo_->Append(wxString::FromUTF8(script.name),
                          reinterpret_cast<void*>(static_cast<intptr_t>(script.charset)));
  if (selection >= 0) script_combo_->SetSelection(selection);
}

void CFontComboBox::OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const {
  if (item < 0) return;
  // Restores the DC's text colour when the function ends, so one highlighted row does not colour
  // the next.
  wxDCTextColourChanger text_colour(dc);
  // The highlight colour is for a selected row of the open list, not for the closed field, which
  // is painted with wxODCB_PAINTING_CONTROL.
  if ((flags & wxODCB_PAINTING_SELECTED) && !(flags & wxODCB_PAINTING_CONTROL))
    text_colour.Set(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
  // The mark is image 1, so the list must hold at least two images before it is drawn.
  if (IsScalableEntry(item) && marks_.GetImageCount() > 1)
    marks_.Draw(1, dc, rect.x, rect.y + 1, wxIMAGELIST_DRAW_TRANSPARENT);
  dc.DrawText(GetString(item), rect.x + kTextIndent, rect.y + 1);
}

wxCoord CFontComboBox::OnMeasureItem(size_t) const { return GetCharHeight() + 4; }

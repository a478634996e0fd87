/*
 * Fills an owner-drawn combo box from one process-wide table of basic colours and finds, adds,
 * removes and paints entries. The colour of an entry is packed into its client-data pointer, so
 * there is nothing to allocate or free, and every reader goes through GetEntryColor to unpack it.
 * Names are copied into the list when an entry is appended, which is why renaming the table leaves
 * lists already filled as they are. Selecting and removing share one search, FindEntry, but take
 * opposite ends of the list.
 */
#include "client/settingsdlg/colorcombo_wx.h"

#include <strings.h>
#include <wx/dc.h>
#include <wx/settings.h>
#include <algorithm>

#include "client/res/resstrings.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// The names' string ids follow the colours' order.
const unsigned kFirstColorName = 35530;
// The sixteen basic colours of HTML 4.01, in its order.
const unsigned char kBasicRgb[CColorComboBox::kBasicColors][3] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

// Built on the first call, when the names are read from the string resources: entry 9 takes string
// 35530 + 9 = 35539. The reference is writable because SetColorNames edits the table in place, for
// all combo boxes of the process.
std::vector<CColorComboBox::NamedColor>& Table() {
  static std::vector<CColorComboBox::NamedColor> table = [] {
    std::vector<CColorComboBox::NamedColor> colors;
    for (int i = 0; i < CColorComboBox::kBasicColors; ++i) {
      const unsigned char* rgb = kBasicRgb[i];
      colors.push_back({wxColour(rgb[0], rgb[1], rgb[2]), LoadResString(kFirstColorName + i)});
    }
    return colors;
  }();
  return table;
}

std::string CutName(const std::string& name) {
  return name.substr(0, CColorComboBox::kMaxNameLength);
}

// The pointer is a number in disguise and must not be dereferenced. GetRGB packs red in the lowest
// byte, so (255, 0, 0) becomes 0x0000FF; black becomes a null pointer, and alpha is not kept.
void* ColorData(const wxColour& colour) {
  return reinterpret_cast<void*>(static_cast<wxUIntPtr>(colour.GetRGB()));
}

}  // namespace

CColorComboBox::CColorComboBox(wxWindow* parent, wxWindowID id) { Create(parent, id); }

bool CColorComboBox::Create(wxWindow* parent, wxWindowID id) {
  if (!wxOwnerDrawnComboBox::Create(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                    nullptr, wxCB_READONLY))
    return false;
  AddBasicColors();
  return true;
}

const std::vector<CColorComboBox::NamedColor>& CColorComboBox::BasicColors() { return Table(); }

void CColorComboBox::SetColorNames(const std::vector<std::string>& names) {
  std::vector<NamedColor>& table = Table();
  for (size_t i = 0; i < names.size() && i < table.size(); ++i) table[i].name = CutName(names[i]);
}

void CColorComboBox::AddBasicColors() {
  // The flag keeps a second call from appending the colours twice; the selection still goes back
  // to the first entry.
  if (!basic_colors_added_) {
    for (const NamedColor& entry : Table()) {
      if (Append(WxTextFromBytes(entry.name), ColorData(entry.colour)) == wxNOT_FOUND) break;
    }
    basic_colors_added_ = true;
  }
  if (GetCount() > 0) SetSelection(0);
}

wxColour CColorComboBox::GetEntryColor(int index) const {
  // GetSelection gives -1 when nothing is selected, and GetSelectedColor passes it on unchecked,
  // so this test is what turns it into black.
  if (index < 0 || index >= static_cast<int>(GetCount())) return *wxBLACK;
  wxColour colour;
  colour.SetRGB(static_cast<wxUint32>(reinterpret_cast<wxUIntPtr>(GetClientData(index))));
  return colour;
}

wxColour CColorComboBox::GetSelectedColor() const { return GetEntryColor(GetSelection()); }

std::string CColorComboBox::GetSelectedColorName() const {
  int selected = GetSelection();
  if (selected == wxNOT_FOUND) return std::string();
  return std::string(GetString(selected).utf8_str());
}

// A non-null colour decides the match by value; otherwise name is used and must not be null.
int CColorComboBox::FindEntry(bool last, const wxColour* colour, const std::string* name) const {
  int found = wxNOT_FOUND;
  for (int i = 0; i < static_cast<int>(GetCount()); ++i) {
    bool match = colour ? GetEntryColor(i).GetRGB() == colour->GetRGB()
                        : strcasecmp(GetString(i).utf8_str(), name->c_str()) == 0;
    if (!match) continue;
    found = i;
    // Without this stop the scan runs on and keeps the latest match. If a second (255, 0, 0) is
    // added at index 16 after the basic one at 9, SelectColor picks 16 and RemoveColor takes 9.
    if (!last) break;
  }
  return found;
}

void CColorComboBox::SelectColor(const wxColour& colour) {
  int index = FindEntry(true, &colour, nullptr);
  if (index != wxNOT_FOUND) SetSelection(index);
}

void CColorComboBox::SelectColorName(const std::string& name) {
  int index = FindEntry(true, nullptr, &name);
  if (index != wxNOT_FOUND) SetSelection(index);
}

bool CColorComboBox::RemoveColor(const wxColour& colour) {
  int index = FindEntry(false, &colour, nullptr);
  if (index == wxNOT_FOUND) return false;
  Delete(index);
  return true;
}

bool CColorComboBox::RemoveColorName(const std::string& name) {
  int index = FindEntry(false, nullptr, &name);
  if (index == wxNOT_FOUND) return false;
  Delete(index);
  return true;
}

int CColorComboBox::AddColor(const std::string& name, const wxColour& colour) {
  return Append(WxTextFromBytes(CutName(name)), ColorData(colour));
}

// The 4 extra pixels leave 2 above and 2 below the text, matching the offset used in OnDrawItem;
// small fonts still get an 18-pixel row.
wxCoord CColorComboBox::OnMeasureItem(size_t) const { return std::max(GetCharHeight() + 4, 18); }

void CColorComboBox::OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const {
  if (item == wxNOT_FOUND) return;
  // The background (highlight or window colour) is the combo's own.
  wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  // The highlighted row gets the inverse of the normal text colour: black (0, 0, 0) turns into
  // white (255, 255, 255).
  if (flags & wxODCB_PAINTING_SELECTED)
    text = wxColour(255 - text.Red(), 255 - text.Green(), 255 - text.Blue());
  wxColour swatch = GetEntryColor(item);
  // A disabled list greys the swatch as well as the text, so the entry's real colour is not shown.
  if (!IsEnabled()) text = swatch = wxSystemSettings::GetColour(wxSYS_COLOUR_INACTIVECAPTIONTEXT);
  // The swatch takes the left quarter of the row. In a row 100 wide and 18 high at x = 0, the box
  // starts at 2 and is 23 by 14, and the text starts at 27.
  wxRect box(rect.x + 2, rect.y + 2, rect.width / 4 - 2, rect.height - 4);
  dc.SetBrush(wxBrush(swatch));
  dc.SetPen(*wxBLACK_PEN);
  dc.DrawRectangle(box);
  dc.SetTextForeground(text);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.DrawText(GetString(item), rect.x + rect.width / 4 + 2, rect.y + 2);
}

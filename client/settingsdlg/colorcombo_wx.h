// A drop-down list of named colours: each entry shows a swatch of its
// colour and its name, and carries the colour as its item data.  It comes
// filled with the sixteen basic colours ("Black" first and selected); its
// owner selects, adds and removes colours by value or by name.
#pragma once

#include <wx/colour.h>
#include <wx/odcombo.h>

#include <string>
#include <vector>

class CColorComboBox : public wxOwnerDrawnComboBox {
 public:
  static const int kBasicColors = 16;
  // Names are cut to this many characters.
  static const size_t kMaxNameLength = 16;

  CColorComboBox() = default;
  CColorComboBox(wxWindow* parent, wxWindowID id);
  // Creates the read-only list and fills it.
  bool Create(wxWindow* parent, wxWindowID id);

  // The colour of the selected entry; black when none is selected.
  wxColour GetSelectedColor() const;
  // The name of the selected entry; "" when none is selected.
  std::string GetSelectedColorName() const;
  // Select the last entry with that colour, or that name (any case); a
  // colour or name not listed leaves the selection as it is.
  void SelectColor(const wxColour& colour);
  void SelectColorName(const std::string& name);
  // Remove the first entry with that colour, or that name (any case).
  bool RemoveColor(const wxColour& colour);
  bool RemoveColorName(const std::string& name);
  // Appends an entry; its index, or wxNOT_FOUND.
  int AddColor(const std::string& name, const wxColour& colour);
  // The colour of entry `index` (black for no entry).
  wxColour GetEntryColor(int index) const;

  // Renames the sixteen basic colours, in their order, for the lists
  // filled from now on; the colours stay.  Fewer names rename fewer.
  static void SetColorNames(const std::vector<std::string>& names);
  // The basic colours as lists are filled with them.
  struct NamedColor {
    wxColour colour;
    std::string name;
  };
  static const std::vector<NamedColor>& BasicColors();

 protected:
  void OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const override;
  wxCoord OnMeasureItem(size_t item) const override;

 private:
  // Adds the basic colours unless they were added, then selects the first.
  void AddBasicColors();
  // The first (or last) entry matching, or wxNOT_FOUND.
  int FindEntry(bool last, const wxColour* colour, const std::string* name) const;

  bool basic_colors_added_ = false;
};

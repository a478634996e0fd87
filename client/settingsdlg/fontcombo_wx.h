// The face field of the font settings: an owner-drawn, sorted combo box of
// the fixed-pitch faces (from CurrentFontEnumerator()), each marked when it
// is scalable, that fills the size list and the script list of its page for
// the chosen face.
#pragma once

#include <wx/combo.h>
#include <wx/imaglist.h>
#include <wx/odcombo.h>

#include <string>

class wxComboBox;
class wxItemContainerImmutable;

// The first entry of `items` that begins with `text` (any case), or
// wxNOT_FOUND.
int FindEntryBeginningWith(const wxItemContainerImmutable& items, const std::string& text);

class CFontComboBox : public wxOwnerDrawnComboBox {
 public:
  // The faces the client draws its line graphics with: never offered.
  static const char* const kLineDrawFaces[2];

  CFontComboBox() = default;
  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY);

  // The two lists the face drives (the page's own combos).
  void SetSizeCombo(wxComboBox* sizes) { size_combo_ = sizes; }
  void SetScriptCombo(wxComboBox* scripts) { script_combo_ = scripts; }

  // Loads the face marks from picture `bitmap_id`, lists the faces and
  // builds the script list of the selected face.
  void Init(unsigned int bitmap_id);
  // The script to select when the script list is built next.
  void SetCharSet(int charset) { wanted_charset_ = charset; }
  // Selects the first face that begins with `name` (any case), else the
  // face the font system draws for `name` when it is listed, else the first
  // face, and rebuilds the size and script lists.
  void SelectFace(const std::string& name);
  // Selects the size entry that reads `points`, else puts the number into
  // the size field.
  void SetSize(int points);
  using wxOwnerDrawnComboBox::SetSize;

  // The character set of the selected script, -1 when none is selected.
  int GetSelectedCharSet() const;
  // The size field read as a decimal number; 0 when it holds none (or no
  // size list is attached).
  int GetSizeFieldPoints() const;
  // Whether face entry `item` is a scalable face (item data 1).
  bool IsScalableEntry(unsigned int item) const { return GetClientData(item) != nullptr; }

 protected:
  void OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const override;
  wxCoord OnMeasureItem(size_t item) const override;

 private:
  void OnSelectionChange(wxCommandEvent& event);
  void OnTextFocusLost(wxFocusEvent& event);
  void RebuildSizes();
  void RebuildScripts();

  wxComboBox* size_combo_ = nullptr;
  wxComboBox* script_combo_ = nullptr;
  int wanted_charset_ = 0;
  int resolution_ = 96;        // the screen's pixels per inch when the sizes were built
  mutable wxImageList marks_;  // Draw is not const
};

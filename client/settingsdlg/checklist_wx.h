// A report list whose rows carry a check mark in front of their first
// column, toggled with the mouse on the mark or with the Space key.  The
// check state of a row is its image: 0 unchecked, 1 checked.  The owner
// adds rows with the list's own InsertItem (text and image 0 or 1) and
// reads them back with GetItemText and the row's image.
//
//   auto* ciphers = new CCheckListCtrl(page, wxID_ANY);
//   ciphers->LoadCheckImages(CCheckListCtrl::kCheckImages);
//   ciphers->AddColumn(120);
//   ciphers->InsertItem(0, "aes", 1);  // checked
#pragma once

#include <wx/listctrl.h>

class CCheckListCtrl : public wxListCtrl {
 public:
  // The picture that holds the unchecked and the checked mark.
  static const unsigned kCheckImages = 245;
  // Width of the mark: a click left of it toggles the row.
  static const int kCheckWidth = 16;

  // Report view without a header, one row selected at a time.
  CCheckListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize);
  ~CCheckListCtrl() override;

  // Makes the list's small images the 16-pixel images of picture
  // `bitmap_id` (white is transparent); false when there is no picture or
  // no image in it.
  bool LoadCheckImages(unsigned bitmap_id);
  // Inserts one left-aligned column of `width` pixels at position 0.
  bool AddColumn(int width);
  // Checks an unchecked row and unchecks a checked one.
  void ToggleCheck(long row);
  bool IsChecked(long row) const;
  // The first selected row, or -1.
  long GetFirstSelected() const;

 private:
  void OnKeyDown(wxKeyEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  // The row under a click inside the mark's width, or -1.
  long RowOfMarkClick(const wxPoint& point);
};

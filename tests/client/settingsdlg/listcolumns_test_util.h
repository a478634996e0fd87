// Whether a report list shows its column titles and cell texts whole.
#pragma once

#include <wx/listctrl.h>

#include <string>
#include <vector>

namespace kvtest {

// The titles and cell texts that a report list's columns cut short, each as
// "column N: text".  The generic report list draws a cell's text at least
// 8 pixels short of its column's right edge and ends what does not fit with
// "..."; a header button pads its title on both sides.
inline std::vector<std::string> TextsCutShort(const wxListCtrl* list) {
  constexpr int kCellMargin = 8;
  constexpr int kTitleMargin = 12;
  std::vector<std::string> cut;
  for (int column = 0; column < list->GetColumnCount(); ++column) {
    const int width = list->GetColumnWidth(column);
    const std::string name = "column " + std::to_string(column) + ": ";
    wxListItem title;
    title.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(column, title);
    if (list->GetTextExtent(title.GetText()).x + kTitleMargin > width)
      cut.push_back(name + title.GetText().utf8_string());
    for (long row = 0; row < list->GetItemCount(); ++row) {
      wxString text = list->GetItemText(row, column);
      if (list->GetTextExtent(text).x + kCellMargin > width) cut.push_back(name + text.utf8_string());
    }
  }
  return cut;
}

}  // namespace kvtest

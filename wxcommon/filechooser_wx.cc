/*
 * Runs a modal open dialog and converts the picked paths to UTF-8 strings, independent of the
 * locale's encoding.
 */
#include "wxcommon/filechooser_wx.h"

#include <wx/arrstr.h>
#include <wx/filedlg.h>

std::vector<std::string> ChooseFilesToOpen(wxWindow* parent, const wxString& title,
                                           const wxString& dir, const wxString& wildcard) {
  wxFileDialog dialog(parent, title, dir, wxEmptyString, wildcard,
                      wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
  std::vector<std::string> files;
  // Closing with anything but OK returns the still empty list.
  if (dialog.ShowModal() != wxID_OK) return files;
  wxArrayString paths;
  dialog.GetPaths(paths);
  for (const wxString& path : paths) files.push_back(path.utf8_string());
  return files;
}

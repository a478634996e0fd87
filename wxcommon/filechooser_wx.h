// The toolkit's file chooser for opening several existing files at once:
// the full paths the user picked, in the chooser's order, or none when it
// was cancelled.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include <string>
#include <vector>

// wildcard: the chooser's "text|pattern|..." filter; dir: where it opens
// ("" for the toolkit's choice).
std::vector<std::string> ChooseFilesToOpen(wxWindow* parent, const wxString& title,
                                           const wxString& dir, const wxString& wildcard);

// Page Setup's sheet shows the Printing settings page, which belongs to
// the settings pages above this folder: the program registers the runner
// that shows it, as it registers the frame factories.
#pragma once

class wxWindow;

// Shows the Page Setup sheet over `parent` and saves what was confirmed.
using PageSetupRunner = bool (*)(wxWindow* parent);

// Installs the runner (none: Page Setup does nothing).
void SetPageSetupRunner(PageSetupRunner runner);
// Runs the installed runner; false when none is installed or the sheet
// was cancelled.
bool RunPageSetup(wxWindow* parent);

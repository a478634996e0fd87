// The registered Page Setup runner.
#include "client/terminal/pagesetup.h"

namespace {
PageSetupRunner g_page_setup_runner = nullptr;
}  // namespace

void SetPageSetupRunner(PageSetupRunner runner) { g_page_setup_runner = runner; }

bool RunPageSetup(wxWindow* parent) { return g_page_setup_runner && g_page_setup_runner(parent); }

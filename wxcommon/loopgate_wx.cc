// The library's gate against the toolkit's selective yields.
#include "wxcommon/loopgate_wx.h"

#include <wx/evtloop.h>

#include "qsh32/core/ssheloop.h"

bool LibraryLoopMayRun() {
  const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  // No active loop means no yield is holding anything back, so the library runs; inside a yield
  // both categories must be allowed, not just one.
  if (!loop || !loop->IsYielding()) return true;
  return loop->IsEventAllowedInsideYield(wxEVT_CATEGORY_UI) &&
         loop->IsEventAllowedInsideYield(wxEVT_CATEGORY_USER_INPUT);
}

void InstallLibraryLoopGate() { ssh_event_loop_set_gate(LibraryLoopMayRun); }

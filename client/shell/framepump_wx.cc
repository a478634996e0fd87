// The frames' queued window events, handled before host data is taken in.
#include "client/shell/framepump_wx.h"

#include <gtk/gtk.h>
#include <wx/evtloop.h>

#include "client/shell/mainframe_wx.h"

namespace {

// Whether the event's window is one of the frames or inside one.
bool ForFrames(const GdkEvent* event, const std::vector<CMainFrame*>& frames) {
  GdkWindow* window = event->any.window;
  if (!window) return false;
  GdkWindow* top = gdk_window_get_toplevel(window);
  for (CMainFrame* frame : frames) {
    GtkWidget* widget = frame->GetHandle();
    if (widget && gtk_widget_get_window(widget) == top) return true;
  }
  return false;
}

}  // namespace

void PumpFrameEvents(const std::vector<CMainFrame*>& frames) {
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if ((loop && loop->IsYielding()) || frames.empty()) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  // What the X server has sent so far goes into the toolkit's queue, in
  // its order: taken out whole, then put back.
  std::vector<GdkEvent*> pending;
  while (GdkEvent* event = gdk_display_get_event(display)) pending.push_back(event);
  for (GdkEvent* event : pending) {
    gdk_display_put_event(display, event);
    gdk_event_free(event);
  }
  // The frames' events at the head, no more than were there.
  for (size_t left = pending.size(); left > 0; --left) {
    GdkEvent* head = gdk_display_peek_event(display);
    if (!head) break;
    bool ours = ForFrames(head, frames);
    gdk_event_free(head);
    if (!ours) break;
    GdkEvent* event = gdk_display_get_event(display);
    if (!event) break;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// The button releases a settings-page test's program gets from the display;
// apart from the tests, as the X headers' macros clash with their code.
#include "tests/client/settingsdlg/button_releases.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace kvtest {

ButtonReleasesSeen::ButtonReleasesSeen() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &input_opcode_, &event, &error))
    input_opcode_ = -1;
  gdk_window_add_filter(nullptr, &ButtonReleasesSeen::Look, this);
}

ButtonReleasesSeen::~ButtonReleasesSeen() {
  gdk_window_remove_filter(nullptr, &ButtonReleasesSeen::Look, this);
}

GdkFilterReturn ButtonReleasesSeen::Look(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* self = static_cast<ButtonReleasesSeen*>(data);
  const XEvent* event = static_cast<const XEvent*>(native);
  if (event->type == ButtonRelease ||
      (event->type == GenericEvent && event->xcookie.extension == self->input_opcode_ &&
       event->xcookie.evtype == XI_ButtonRelease))
    ++self->count_;
  return GDK_FILTER_CONTINUE;
}

}  // namespace kvtest

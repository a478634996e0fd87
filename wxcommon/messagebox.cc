// The message-box helpers: caption, style, owner, Help button and the record
// of the last texts are decided here; the backend only draws.
#include "wxcommon/messagebox.h"

#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "wxcommon/help.h"
#include "wxcommon/lastmessages.h"
#include "wxcommon/texts.h"

namespace {

// String-table ids of the default captions.
enum : unsigned { kStrErrorCaption = 33208, kStrAppTitle = 57344 };

std::mutex g_mutex;  // guards the two pointers below
MessageBoxBackend* g_backend = nullptr;
wxWindow* g_owner = nullptr;

MessageBoxBackend& Backend() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_backend ? *g_backend : DefaultMessageBoxBackend();
}

unsigned int DefaultButtonFlag(int default_button) {
  switch (default_button) {
    case 2: return MB_DEFBUTTON2;
    case 3: return MB_DEFBUTTON3;
    case 4: return MB_DEFBUTTON4;
    default: return MB_DEFBUTTON1;
  }
}

// Everything but the owner, which is decided on the GUI thread.
MessageBoxRequest MakeRequest(const std::string& text, const char* caption, unsigned int buttons,
                              unsigned int icon, int default_button, int help_context) {
  MessageBoxRequest request;
  request.text = text;
  if (caption) {
    request.caption = caption;
  } else {
    request.caption = LoadText(icon == MB_ICONERROR ? kStrErrorCaption : kStrAppTitle);
  }
  request.style = buttons | icon | DefaultButtonFlag(default_button);
  if (help_context != 0) request.style |= MB_HELP;
  request.help_context = help_context;
  return request;
}

// The box's owner: the one set, else the main window; a window that has
// gone meanwhile gives way to the main window.
wxWindow* CurrentOwner(MessageBoxBackend& backend) {
  wxWindow* owner;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    owner = g_owner;
  }
  if (owner && backend.IsWindow(owner)) return owner;
  return backend.MainWindow();
}

}  // namespace

MessageBoxBackend* SetMessageBoxBackend(MessageBoxBackend* backend) {
  std::lock_guard<std::mutex> lock(g_mutex);
  MessageBoxBackend* previous = g_backend;
  g_backend = backend;
  return previous;
}

wxWindow* SetMessageBoxOwner(wxWindow* owner) {
  std::lock_guard<std::mutex> lock(g_mutex);
  wxWindow* previous = g_owner;
  g_owner = owner;
  return previous;
}

int ShowMessageBox(const std::string& text, const char* caption, unsigned int buttons,
                   unsigned int icon, int default_button) {
  MessageBoxBackend& backend = Backend();
  if (!backend.IsGuiThread()) {
    // Only the GUI thread opens windows: hand the box over and wait.
    std::optional<std::string> caption_copy;
    if (caption) caption_copy = caption;
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> result = answer->get_future();
    bool posted = backend.PostToGuiThread([=]() {
      answer->set_value(ShowMessageBox(text, caption_copy ? caption_copy->c_str() : nullptr,
                                       buttons, icon, default_button));
    });
    if (!posted) return IDCANCEL;
    try {
      return result.get();
    } catch (const std::future_error&) {
      return IDCANCEL;  // the GUI thread dropped the box unshown (shutting down)
    }
  }
  MessageBoxRequest request =
      MakeRequest(text, caption, buttons, icon, default_button, GetHelpContext());
  request.owner = CurrentOwner(backend);
  AddLastMessage(text);
  int answer = backend.ShowModal(request);
  // A help context belongs to one box only.
  SetHelpContext(0);
  return answer;
}

int ShowMessageBoxById(unsigned int text_id, unsigned int caption_id, unsigned int buttons,
                       unsigned int icon, int default_button) {
  std::string caption = caption_id != 0 ? LoadText(caption_id) : std::string();
  return ShowMessageBox(LoadText(text_id), caption_id != 0 ? caption.c_str() : nullptr,
                        buttons, icon, default_button);
}

void ShowMessageBoxAsync(const std::string& text, const char* caption, unsigned int buttons,
                         unsigned int icon, int default_button) {
  MessageBoxRequest request =
      MakeRequest(text, caption, buttons, icon, default_button, TakeHelpContext());
  Backend().PostToGuiThread([request]() mutable {
    MessageBoxBackend& backend = Backend();
    request.owner = CurrentOwner(backend);
    AddLastMessage(request.text);
    backend.ShowModeless(request);
  });
}

void ShowMessageBoxAsyncById(unsigned int text_id, unsigned int caption_id, unsigned int buttons,
                             unsigned int icon, int default_button) {
  std::string caption = caption_id != 0 ? LoadText(caption_id) : std::string();
  ShowMessageBoxAsync(LoadText(text_id), caption_id != 0 ? caption.c_str() : nullptr,
                      buttons, icon, default_button);
}

void ShowMessageBoxHelp(int help_context) {
  int previous = GetHelpContext();
  SetHelpContext(help_context);
  ShowHelp(0);
  SetHelpContext(previous);
}

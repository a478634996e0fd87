// The desktop's applications for a file type (GIO): the type is guessed
// from the name's extension alone, the applications registered for it are
// the verbs, the type's default application first.
#include "client/filetransfer/shellverbs.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

#include "qsh32/core/sshdebug.h"

#define SSH_DEBUG_MODULE "winFileList"

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, GObjectUnref>;

struct GFreeText {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeText>;

// The "open" verb and an empty id both name the type's default.
bool IsDefaultVerb(const std::string& verb) { return verb.empty() || verb == "open"; }

// The content type of a file of that name, judged by its extension only
// (the copy need not exist yet); "" for a name without one.
std::string ContentTypeOf(const std::string& file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || file_name.find('/', dot) != std::string::npos)
    return std::string();
  // A neutral stem: only the extension speaks ("README.md" must not match
  // the globs for "README*").
  std::string probe = "a" + file_name.substr(dot);
  gboolean uncertain = FALSE;
  GText type(g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain));
  if (!type) return std::string();
  // The guess of nothing in particular offers no applications of its own.
  if (g_content_type_is_unknown(type.get())) return std::string();
  return type.get();
}

AppInfoPtr DefaultFor(const std::string& type) {
  if (type.empty()) return nullptr;
  return AppInfoPtr(g_app_info_get_default_for_type(type.c_str(), FALSE));
}

const char* IdOf(GAppInfo* app) {
  const char* id = g_app_info_get_id(app);
  return id ? id : "";
}

// The application a verb of that file names (none: no such verb).
AppInfoPtr AppForVerb(const std::string& verb_id, const std::string& path) {
  std::string type = ContentTypeOf(path);
  if (IsDefaultVerb(verb_id)) return DefaultFor(type);
  GList* apps = type.empty() ? nullptr : g_app_info_get_all_for_type(type.c_str());
  AppInfoPtr found;
  for (GList* item = apps; item; item = item->next) {
    auto* app = static_cast<GAppInfo*>(item->data);
    if (!found && verb_id == IdOf(app)) found.reset(G_APP_INFO(g_object_ref(app)));
  }
  g_list_free_full(apps, g_object_unref);
  return found;
}

void TakeLaunchedPid(GDesktopAppInfo*, GPid pid, gpointer user_data) {
  *static_cast<long*>(user_data) = static_cast<long>(pid);
}

}  // namespace

std::vector<ShellVerb> GetShellVerbs(const std::string& file_name) {
  std::vector<ShellVerb> verbs;
  std::string type = ContentTypeOf(file_name);
  if (type.empty()) return verbs;
  AppInfoPtr preferred = DefaultFor(type);
  std::string preferred_id = preferred ? IdOf(preferred.get()) : "";
  if (preferred) verbs.push_back({preferred_id, g_app_info_get_display_name(preferred.get())});
  GList* apps = g_app_info_get_all_for_type(type.c_str());
  for (GList* item = apps; item; item = item->next) {
    auto* app = static_cast<GAppInfo*>(item->data);
    std::string id = IdOf(app);
    if (preferred && id == preferred_id) continue;
    const char* name = g_app_info_get_display_name(app);
    verbs.push_back({id, name ? name : id});
  }
  g_list_free_full(apps, g_object_unref);
  return verbs;
}

bool HasShellVerb(const std::string& file_name, const std::string& verb) {
  return AppForVerb(verb, file_name) != nullptr;
}

long LaunchShellVerb(const std::string& verb_id, const std::string& path) {
  AppInfoPtr app = AppForVerb(verb_id, path);
  if (!app) return -1;
  GFile* file = g_file_new_for_path(path.c_str());
  GText uri(g_file_get_uri(file));
  g_object_unref(file);
  GList uris = {uri.get(), nullptr, nullptr};
  GError* error = nullptr;
  long pid = 0;
  gboolean started;
  if (G_IS_DESKTOP_APP_INFO(app.get())) {
    // Our own child (not reaped by GLib), so that the caller can watch it
    // end; an application started over D-Bus gives no pid.
    started = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(app.get()), &uris, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
        TakeLaunchedPid, &pid, &error);
  } else {
    started = g_app_info_launch_uris(app.get(), &uris, nullptr, &error);
  }
  if (!started) {
    SSH_DEBUG(3, ("starting %s failed: %s", IdOf(app.get()), error ? error->message : "?"));
    if (error) g_error_free(error);
    return -1;
  }
  return pid;
}

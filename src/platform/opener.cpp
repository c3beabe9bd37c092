// GIO's applications for a content type: the .desktop files of the XDG data folders (as their folders'
// mimeinfo.cache indexes them) and the associations and defaults of mimeapps.list. GIO's default lookup
// falls back to the handlers of supertypes (a .pptx is a subclass of application/zip in shared-mime-info),
// and an association may name any application, so an application counts only when its own desktop entry
// lists the type. No shell and no command line of ours is involved.
#include "platform/opener.h"

#include <gio/gio.h>

#include <string>

#include "platform/glib_handle.h"

namespace vellora {
namespace {

void free_app_list(GList* list) { g_list_free_full(list, g_object_unref); }
using AppListPtr = Handle<GList, free_app_list>;
using FileListPtr = Handle<GList, g_list_free>;

std::string error_text(const GErrorPtr& error, const char* fallback) {
  return error && error->message ? error->message : fallback;
}

// Whether the application's own desktop entry lists the type (aliases count as the type).
bool declares(GAppInfo* app, const std::string& content_type) {
  const char* const* types = g_app_info_get_supported_types(app);
  for (; types != nullptr && *types != nullptr; ++types) {
    if (g_content_type_equals(*types, content_type.c_str())) return true;
  }
  return false;
}

// The application to launch for one type, or null when none declares it: the desktop's default when it
// declares the type, else the first of the applications registered for the type that does.
GObjectPtr<GAppInfo> application_declaring(const std::string& content_type) {
  GObjectPtr<GAppInfo> preferred(g_app_info_get_default_for_type(content_type.c_str(), FALSE));
  if (preferred && declares(preferred.get(), content_type)) return preferred;
  AppListPtr registered(g_app_info_get_recommended_for_type(content_type.c_str()));
  for (GList* item = registered.get(); item != nullptr; item = item->next) {
    auto* app = static_cast<GAppInfo*>(item->data);
    if (declares(app, content_type)) return GObjectPtr<GAppInfo>::ref(app);
  }
  return {};
}

}  // namespace

Status open_with_application_for(const std::filesystem::path& file,
                                 const std::vector<std::string>& content_types) {
  GObjectPtr<GAppInfo> handler;
  for (const std::string& type : content_types) {
    handler = application_declaring(type);
    if (handler) break;
  }
  if (!handler) return fail("no application declares this file type");

  // The path's bytes go to GIO unchanged: no conversion that could alter a name.
  GObjectPtr<GFile> target(g_file_new_for_path(file.c_str()));
  FileListPtr files(g_list_append(nullptr, target.get()));
  GErrorPtr launch_error;
  gboolean launched = g_app_info_launch(handler.get(), files.get(), nullptr, launch_error.out());
  if (!launched) return fail(error_text(launch_error, "the application could not be started"));
  return {};
}

}  // namespace vellora

// GIO's default application for a file: the handler registered for the file's content type (mimeapps.list
// and the .desktop files of the XDG data folders), launched with the file as its argument. No shell and no
// command line of ours is involved.
#include "platform/opener.h"

#include <gio/gio.h>

#include <string>

#include "platform/glib_handle.h"

namespace vellora {
namespace {

using ListPtr = Handle<GList, g_list_free>;

std::string error_text(const GErrorPtr& error, const char* fallback) {
  return error && error->message ? error->message : fallback;
}

}  // namespace

Status open_with_default_application(const std::filesystem::path& file) {
  // The path's bytes go to GIO unchanged: no conversion that could alter a name.
  GObjectPtr<GFile> target(g_file_new_for_path(file.c_str()));
  GErrorPtr lookup_error;
  GObjectPtr<GAppInfo> handler(g_file_query_default_handler(target.get(), nullptr, lookup_error.out()));
  if (!handler) return fail(error_text(lookup_error, "no default application for this file type"));

  ListPtr files(g_list_append(nullptr, target.get()));
  GErrorPtr launch_error;
  gboolean launched = g_app_info_launch(handler.get(), files.get(), nullptr, launch_error.out());
  if (!launched) return fail(error_text(launch_error, "the default application could not be started"));
  return {};
}

}  // namespace vellora

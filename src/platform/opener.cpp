// GIO's default application for a file: the handler registered for the file's content type (mimeapps.list
// and the .desktop files of the XDG data folders), launched with the file as its argument. No shell and no
// command line of ours is involved.
#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace vellora {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ListFree {
  void operator()(GList* list) const { g_list_free(list); }
};

using FilePtr = std::unique_ptr<GFile, ObjectUnref>;
using AppInfoPtr = std::unique_ptr<GAppInfo, ObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ListPtr = std::unique_ptr<GList, ListFree>;

std::string error_text(GError* error, const char* fallback) {
  return error && error->message ? error->message : fallback;
}

}  // namespace

Status open_with_default_application(const std::filesystem::path& file) {
  // The path's bytes go to GIO unchanged: no conversion that could alter a name.
  FilePtr target(g_file_new_for_path(file.c_str()));
  GError* raw_error = nullptr;
  AppInfoPtr handler(g_file_query_default_handler(target.get(), nullptr, &raw_error));
  ErrorPtr lookup_error(raw_error);
  if (!handler) return fail(error_text(lookup_error.get(), "no default application for this file type"));

  ListPtr files(g_list_append(nullptr, target.get()));
  raw_error = nullptr;
  gboolean launched = g_app_info_launch(handler.get(), files.get(), nullptr, &raw_error);
  ErrorPtr launch_error(raw_error);
  if (!launched) return fail(error_text(launch_error.get(), "the default application could not be started"));
  return {};
}

}  // namespace vellora

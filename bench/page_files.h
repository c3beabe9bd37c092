// The benchmarks' bare windows serve the built page folder from memory, as the program serves its embedded
// page: read once before the toolkit starts, answered on a custom scheme.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <string>

namespace bench {

// One served file: the MIME type sent with it and its raw contents, which may include NUL bytes
// because they are built from an explicit length.
struct PageFile {
  std::string content_type;
  std::string bytes;
};
// read_page fills this map and serve reads it. Each key is "/" plus the path relative to the
// folder with forward slashes, so folder/js/app.js becomes "/js/app.js".
inline std::map<std::string, PageFile> page_files;  // by path, "/index.html"

// Only the extension decides the type, and the match is case-sensitive, so ".HTML" or a file with
// no extension gets application/octet-stream.
inline std::string content_type_of(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

// Must finish before serve runs. The first unreadable file returns false and keeps the entries
// already read. If the folder cannot be opened, error is set and the loop runs zero times.
inline bool read_page(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(entry.path().c_str(), &contents, &length, nullptr)) return false;
    std::string key = "/" + std::filesystem::relative(entry.path(), folder).generic_string();
    page_files[key] = {content_type_of(entry.path()), std::string(contents, length)};
    g_free(contents);
  }
  // Success also needs an "/index.html", because serve maps "/" to it.
  return !error && page_files.count("/index.html") == 1;
}

// A custom-scheme request answered from the page folder ("/" is "/index.html").
inline void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null, empty or "/" path becomes "/index.html"; any other path must match a key exactly.
  auto found = page_files.find(path != nullptr && *path != '\0' && std::string(path) != "/" ? path : "/index.html");
  if (found == page_files.end()) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const PageFile& file = found->second;
  // The stream reads the map's buffer without copying, so that entry must not change while a
  // response is pending.
  GInputStream* stream = g_memory_input_stream_new_from_data(file.bytes.data(), file.bytes.size(), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, file.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace bench

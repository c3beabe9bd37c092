#include <sys/stat.h>

#include "download/cache_index.h"
#include "download/texts.h"
#include "platform/ascii.h"
#include "platform/data_dir.h"
#include "platform/json.h"
#include "platform/opener.h"

namespace vellora::download {
namespace {

bool has_presentation_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return false;
  std::string lower = ascii_lower(extension);
  return lower == "ppt" || lower == "pptx";
}

}  // namespace

Status open_courseware(const CacheLocation& location, std::string_view path, const Opener& opener) {
  if (path.empty() || path.front() != '/' || !has_presentation_extension(path)) {
    return fail(texts::kNotAPresentation);
  }
  std::string file = canonical_path(std::string(path));
  if (file.empty()) return fail(texts::kFileMissing);
  Result<std::filesystem::path> data = resolve_data_dir(location.app_id, location.env);
  if (!data) return fail(std::string(texts::kCoursewareDirUnresolved) + data.error());
  std::string folder = canonical_path((*data / "courseware").string());
  if (folder.empty()) return fail(texts::kFolderMissing);
  if (!is_cached_file(file, folder)) return fail(texts::kOutsideCache);
  Status opened = opener ? opener(file) : open_with_default_application(file);
  if (!opened) return fail(texts::kNoPresentationProgram);
  return {};
}

}  // namespace vellora::download

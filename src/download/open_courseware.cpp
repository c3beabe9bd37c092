#include <sys/stat.h>

#include "download/cache_index.h"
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
  std::string lower;
  for (char c : extension) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "ppt" || lower == "pptx";
}

}  // namespace

Status open_courseware(const CacheLocation& location, std::string_view path, const Opener& opener) {
  if (path.empty() || path.front() != '/' || !has_presentation_extension(path)) {
    return fail("只能打开已下载的 PPT 或 PPTX 课件。");
  }
  std::string file = canonical_path(std::string(path));
  if (file.empty()) return fail("课件文件不存在，请重新下载。");
  Result<std::filesystem::path> data = resolve_data_dir(location.app_id, location.env);
  if (!data) return fail("无法读取本机课件目录：" + data.error());
  std::string folder = canonical_path((*data / "courseware").string());
  if (folder.empty()) return fail("本机课件目录尚未创建，请重新下载课件。");
  if (!is_cached_file(file, folder)) return fail("不允许打开课件缓存目录以外的文件。");
  Status opened = opener ? opener(file) : open_with_default_application(file);
  if (!opened) return fail("未检测到可以打开 PPT 的程序，请安装 WPS 或 Microsoft PowerPoint。");
  return {};
}

}  // namespace vellora::download

/*
 * Opens a cached courseware presentation only after a chain of checks, each with its own failure
 * text. The path must be absolute and carry a .ppt or .pptx extension in any letter case; it must
 * resolve to an existing file; and it must lie inside the resolved courseware folder. The
 * extension then sets the order of the two presentation types handed to the injected opener, or to
 * the platform's default opener when none is given.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include "download/commands.h"
#include "download/folder_check.h"
#include "download/texts.h"
#include "platform/ascii.h"
#include "platform/data_dir.h"
#include "platform/json.h"
#include "platform/opener.h"

namespace vellora::download {
namespace {

constexpr std::string_view kPptxType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";
constexpr std::string_view kPptType = "application/vnd.ms-powerpoint";

// The presentation's kind ("ppt" or "pptx") by the path's extension, or empty when it is neither.
std::string presentation_kind(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept; trailing
  // slashes were stripped first, so "/a/deck.pptx/" still gives "deck.pptx".
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, as ".pptx", has no extension and is refused.
  if (name == ".." || dot == std::string_view::npos || dot == 0) return {};
  std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return {};
  std::string lower = ascii_lower(extension);
  return lower == "ppt" || lower == "pptx" ? lower : std::string();
}

// The file's own type first, then the other one of the pair: a program that declares either shows both.
std::vector<std::string> presentation_types(const std::string& kind) {
  if (kind == "ppt") return {std::string(kPptType), std::string(kPptxType)};
  return {std::string(kPptxType), std::string(kPptType)};
}

}  // namespace

Status open_courseware(const CacheLocation& location, std::string_view path, const Opener& opener) {
  std::string kind = path.empty() || path.front() != '/' ? std::string() : presentation_kind(path);
  if (kind.empty()) return fail(texts::kNotAPresentation);
  std::string file = canonical_path(std::string(path));
  if (file.empty()) return fail(texts::kFileMissing);
  if (!location.courseware) return location.courseware.failure();
  std::string folder = canonical_path(location.courseware->string());
  if (folder.empty()) return fail(texts::kFolderMissing);
  if (!is_cached_file(file, folder)) return fail(texts::kOutsideCache);
  std::vector<std::string> types = presentation_types(kind);
  // Any opener failure, whatever its text, becomes the one no-program message.
  Status opened = opener ? opener(file, types) : open_with_application_for(file, types);
  if (!opened) return fail(texts::kNoPresentationProgram);
  return {};
}

}  // namespace vellora::download

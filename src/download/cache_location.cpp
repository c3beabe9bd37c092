/*
 * Builds a CacheLocation by resolving the courseware folder once, keeping either the path or a
 * failure text, and supplies the file-system calls to use, falling back to the real ones when none
 * were injected.
 */
#include "download/cache_location.h"

#include <string>
#include <utility>

#include "download/file_ops.h"
#include "download/texts.h"

namespace vellora::download {
namespace {

Result<std::filesystem::path> resolve_courseware(std::string_view app_id, const EnvLookup& env) {
  Result<std::filesystem::path> data = resolve_data_dir(app_id, env);
  // The failure keeps the data-folder reason after the fixed prefix, so each later use of the
  // cache reports both.
  if (!data) return fail(std::string(texts::kCoursewareDirUnresolved) + data.error());
  return *data / "courseware";
}

}  // namespace

CacheLocation::CacheLocation(std::string_view app_id, const EnvLookup& env, std::shared_ptr<CacheState> state,
                             const FileOps* ops)
    : courseware(resolve_courseware(app_id, env)), cache(std::move(state)), file_ops(ops) {}

const FileOps& file_ops(const CacheLocation& location) {
  // A null pointer means no calls were injected.
  return location.file_ops ? *location.file_ops : system_file_ops();
}

}  // namespace vellora::download

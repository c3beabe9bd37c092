// Where the courseware cache is: the courseware folder of an application's data folder, resolved once when
// the location is made (by a command, for all it does), with the process's cache state and the file-system
// calls to use. Everything below a command takes the folder from here and never resolves it again.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/data_dir.h"
#include "platform/result.h"

namespace vellora::download {

struct CacheState;
struct FileOps;

struct CacheLocation {
  // Resolves "<data folder of app_id>/courseware" now; computes only, creates nothing.
  CacheLocation(std::string_view app_id, const EnvLookup& env, std::shared_ptr<CacheState> cache = nullptr,
                const FileOps* file_ops = nullptr);

  // The courseware folder, or why it could not be resolved (texts::kCoursewareDirUnresolved and the
  // reason), which every use of the cache then answers.
  Result<std::filesystem::path> courseware;
  std::shared_ptr<CacheState> cache;  // the index needs it; without one it is unavailable
  const FileOps* file_ops = nullptr;  // tests only: injected file-system calls; null = the real ones
};

// The location's file-system calls.
const FileOps& file_ops(const CacheLocation& location);

}  // namespace vellora::download

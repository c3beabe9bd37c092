// Restarting in place for a software update: the process replaces its own image by the new version
// (execve keeps the pid) with the single-instance lock and socket left open across the exec, so that at no
// moment two instances run or none holds the lock. A hand-off sent meanwhile waits in the socket's queue
// and is served by the new image.
//
// The descriptors travel in VELLORA_INSTANCE_FDS ("<lock fd>,<socket fd>"); the new image checks that they
// really are the lock file (same file, lock held) and the listening socket at the instance's paths before
// it adopts them, and removes the variable.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/single_instance.h"

namespace vellora::shell {

inline constexpr const char* kInheritedInstanceVariable = "VELLORA_INSTANCE_FDS";

// Replaces this process by `program` with `arguments` after its path. Returns only when the exec failed,
// with the process as it was.
Status exec_keeping_instance(const std::filesystem::path& program, const InstancePaths& paths,
                             const std::vector<std::string>& arguments = {});

// The lock and socket handed over by the previous image; null when none were (or they do not check out).
std::unique_ptr<InstanceLock> adopt_inherited_instance(const InstancePaths& paths);

}  // namespace vellora::shell

// Pruned files on their way out: a prune that deletes many files first renames them into this folder of the
// courseware folder, named by their versionId, saves the index, and has them deleted on a thread of their
// own once it has released the lock (delete_pruned_files). The first use of the index in a process and
// every prune look in it: a file whose entry the index still names (the prune stopped before its save)
// goes back to its path; anything else is deleted.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "download/cache_location.h"
#include "download/cache_record.h"
#include "download/file_ops.h"

namespace vellora::download {

class CacheIndexLock;
struct CacheState;

inline constexpr std::string_view kPrunedFolder = ".pruned";
std::string pruned_folder(const std::string& courseware_folder);
void sweep_pruned_files(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index);
// Deletes files that a prune has moved into the pruned-files folder after saving an index without them, on a
// thread of its own, so that the prune answers without waiting for the file system (the thread copies the
// table's unlink). A file that cannot be deleted gets the pruned file's diagnostic line on standard error;
// a stop before the end leaves the rest to the next sweep, which meanwhile leaves these files alone.
void delete_pruned_files(CacheState& state, std::vector<std::string> paths, const FileOps& ops);
// Waits until every file handed to delete_pruned_files of this state has been dealt with, at most
// `deadline`; true when none is left. For an orderly end and for tests.
bool wait_for_pruned_files(CacheState& state, std::chrono::milliseconds deadline);

}  // namespace vellora::download

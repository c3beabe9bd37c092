// A child process for the crash-safety tests: runs one download (or a series of index updates) and kills
// itself with SIGKILL at a chosen point, as a power cut or a killed process would stop it.
//
//   crash_child download <origin> <ca-file> <crash-point> <publicationId> <versionId> <name> <sha256> <size>
//   crash_child upsert <count> <tag>
//   crash_child prune <maxBytes> <crash-point>
//
// Crash points: "none", "transfer:<bytes>" (after that many body bytes are on disk), "tmp-written" (the new
// index is complete in index.json.tmp), "index-to-bak" (after renaming index.json to the backup),
// "tmp-to-index" (after renaming the temporary file into place, before the backup is deleted) and
// "committed" (the verified file is at its final path, the index not yet saved); for a prune, "moved-out"
// (three files renamed out of the tree, the index not yet saved) and "pruned-saved" (the index saved and the
// lock released, before the first moved file is deleted). The data folder comes from
// XDG_DATA_HOME. Exit 0 when the command succeeded (its answer on standard output), 1 otherwise.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "auth/credential_store.h"
#include "download/cache_index.h"
#include "download/commands.h"
#include "download/commit.h"
#include "download/download_state.h"
#include "download/file_ops.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"
#include "platform/uuid.h"
#include "support/memory_secret_store.h"
#include "vellora/config.h"

namespace {

using namespace vellora;
using namespace vellora::download;

const char* kAppId = "org.example.vellora-test";

[[noreturn]] void die() {
  ::kill(::getpid(), SIGKILL);
  std::abort();
}

FileOps crashing_ops(const std::string& point) {
  FileOps ops = system_file_ops();
  const FileOps& real = system_file_ops();
  if (point.starts_with("transfer:")) {
    auto limit = std::stoull(point.substr(9));
    auto written = std::make_shared<std::uint64_t>(0);
    ops.write = [&real, limit, written](int fd, const void* data, std::size_t size) {
      ssize_t n = real.write(fd, data, size);
      if (n > 0 && (*written += static_cast<std::uint64_t>(n)) >= limit) die();
      return n;
    };
  } else if (point == "tmp-written") {
    auto temporary = std::make_shared<int>(-1);
    ops.open = [&real, temporary](const std::string& path, int flags, mode_t mode) {
      int fd = real.open(path, flags, mode);
      if (path.ends_with("index.json.tmp")) *temporary = fd;
      return fd;
    };
    ops.fsync = [&real, temporary](int fd) {
      int result = real.fsync(fd);
      if (fd == *temporary) die();
      return result;
    };
  } else if (point == "moved-out") {
    auto moved = std::make_shared<int>(0);
    ops.rename = [&real, moved](const std::string& from, const std::string& to) {
      int result = real.rename(from, to);
      if (to.find("/.pruned/") != std::string::npos && ++*moved == 3) die();
      return result;
    };
  } else if (point == "pruned-saved") {
    ops.unlink = [&real](const std::string& path) {
      if (path.find("/.pruned/") != std::string::npos) die();
      return real.unlink(path);
    };
  } else if (point == "index-to-bak" || point == "tmp-to-index" || point == "committed") {
    ops.rename = [&real, point](const std::string& from, const std::string& to) {
      int result = real.rename(from, to);
      bool hit = (point == "index-to-bak" && from.ends_with("/index.json")) ||
                 (point == "tmp-to-index" && from.ends_with("index.json.tmp")) ||
                 (point == "committed" && from.ends_with(".part"));
      if (hit) die();
      return result;
    };
  }
  return ops;
}

EnvLookup environment() { return process_env(); }

// The one cache state of this process, as the application state holds it.
const std::shared_ptr<CacheState>& cache_state() {
  static const std::shared_ptr<CacheState> state = make_cache_state();
  return state;
}

int run_download(char** argv) {
  std::string origin = argv[0], ca_file = argv[1], point = argv[2];
  DownloadRequest request{*parse_uuid(argv[3]), *parse_uuid(argv[4]), argv[5], argv[6], std::stoull(argv[7])};
  auth::TokenPrefixes prefixes{std::string(config::kTokenPrefixes[0]), std::string(config::kTokenPrefixes[1]),
                               std::string(config::kTokenPrefixes[2])};
  auth::CredentialStore credentials(make_memory_secret_store(), kAppId, prefixes);
  if (!credentials.save(auth::CredentialKind::classroom,
                        std::string(config::kTokenPrefixes[2]) + "-device-token-0123456789")) {
    return 1;
  }
  auto state = make_download_state({origin, ca_file});
  FileOps ops = crashing_ops(point);
  DownloadContext context{
      CacheLocation{kAppId, environment(), cache_state(), &ops}, state.get(), &credentials, {}};
  Result<std::string> outcome = download_courseware(context, request);
  std::puts(outcome ? outcome->c_str() : outcome.error().c_str());
  return outcome ? 0 : 1;
}

int run_upserts(char** argv) {
  int count = std::atoi(argv[0]);
  std::string tag = argv[1];
  CacheLocation location{kAppId, environment(), cache_state()};
  const Result<std::filesystem::path>& folder = location.courseware;
  if (!folder) return 1;
  for (int i = 0; i < count; ++i) {
    Uuid version = uuid_v4();
    std::filesystem::path file = *folder / tag / (version.to_string() + ".pptx");
    std::filesystem::create_directories(file.parent_path());
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (!out) return 1;
    std::fclose(out);
    CacheEntry entry{version, version, tag + ".pptx", std::string(64, 'a'), 1, file.string(), "1"};
    if (!upsert_cache_entry(location, entry)) return 1;
  }
  return 0;
}

int run_prune(char** argv) {
  FileOps ops = crashing_ops(argv[1]);
  Result<std::string> pruned = prune_courseware_cache(
      CacheLocation{kAppId, environment(), cache_state(), &ops}, std::stoull(argv[0]), {});
  // The moved files are deleted on a thread of their own: the crash point may lie there.
  if (!wait_for_pruned_files(*cache_state(), std::chrono::seconds(60))) return 1;
  std::puts(pruned ? pruned->c_str() : pruned.error().c_str());
  return pruned ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  http_global_init();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "download" && argc == 10) return run_download(argv + 2);
  if (mode == "upsert" && argc == 4) return run_upserts(argv + 2);
  if (mode == "prune" && argc == 4) return run_prune(argv + 2);
  std::fputs("usage: crash_child download ... | upsert <count> <tag> | prune <maxBytes> <point>\n", stderr);
  return 2;
}

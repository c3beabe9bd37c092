// Download and cache benchmarks, each against a baseline measured in the same run:
// - one file over loopback HTTPS through download_courseware in the headless driver (vellora-cmd), against
//   `curl -o FILE && sha256sum FILE` on the same file from the same server, printed as a throughput ratio;
// - the driver's peak RSS while downloading 256 MiB and 1 GiB, against its peak RSS for a listing;
// - list_courseware_cache and prune_courseware_cache over 1,000 / 10,000 / 100,000 index entries, per entry.
//
// usage: download_bench <path of vellora-cmd> [--sizes-mib 256,1024] [--entries 1000,10000,100000]
// The driver reads the device token from the Secret Service: run inside scripts/with-keyring.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "auth/credential_store.h"
#include "download/cache_index.h"
#include "download/commands.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"
#include "platform/uuid.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_server.h"
#include "vellora/config.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vellora;
using Clock = std::chrono::steady_clock;

const char* kAppId = "org.example.vellora-bench";

struct RunStats {
  bool ok = false;
  double seconds = 0;
  long peak_rss_kib = 0;
  std::string output;
};

// Runs argv with extra environment entries, feeding `input` on standard input; waits with wait4 for the
// child's own peak RSS.
RunStats run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
             const std::string& input) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  RunStats stats;
  Clock::time_point start = Clock::now();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return stats;
  }
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    std::fprintf(stderr, "short write to the child\n");
  }
  close(in[1]);
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) stats.output.append(buffer, n);
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  stats.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stats.peak_rss_kib = usage.ru_maxrss;
  stats.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return stats;
}

std::vector<std::uint64_t> parse_list(const std::string& text) {
  std::vector<std::uint64_t> values;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) values.push_back(std::stoull(item));
  return values;
}

std::string device_token() { return std::string(config::kTokenPrefixes[2]) + "-bench-device-token-0123"; }

bool seed_token() {
  auth::TokenPrefixes prefixes{std::string(config::kTokenPrefixes[0]), std::string(config::kTokenPrefixes[1]),
                               std::string(config::kTokenPrefixes[2])};
  auth::CredentialStore store(make_secret_service_store(kAppId), kAppId, prefixes);
  Status saved = store.save(auth::CredentialKind::classroom, device_token());
  if (!saved) std::printf("  (no Secret Service: %s)\n", saved.error().c_str());
  return saved.ok();
}

void download_benchmarks(const std::string& driver, const std::vector<std::uint64_t>& sizes_mib) {
  vellora::test::TlsServer server;
  const std::string ca = vellora::test::test_ca().ca_cert_file;
  vellora::test::TempDir root("vellora-bench");
  std::printf("download (loopback HTTPS, one file)\n");
  if (!seed_token()) return;
  std::vector<std::string> driver_args{driver, "--api-origin", server.origin(), "--ca-file",
                                       ca,     "--app-id",     kAppId};

  RunStats idle = run(driver_args, {"XDG_DATA_HOME=" + (root.path() / "idle").string()},
                      "{\"id\":1,\"name\":\"list_courseware_cache\",\"args\":{}}\n");
  if (!idle.ok) {
    std::printf("  the driver did not run: %s\n", idle.output.c_str());
    return;
  }
  std::printf("  driver peak RSS for a listing: %.1f MiB\n", idle.peak_rss_kib / 1024.0);

  for (std::uint64_t mib : sizes_mib) {
    std::uint64_t size = mib << 20;
    Uuid publication = uuid_v4();
    std::string path = "/v1/classroom/publications/" + publication.to_string() + "/download";
    server.serve_pattern(path, size);
    std::string sha = vellora::test::TlsServer::pattern_sha256_hex(size);
    fs::path data = root.path() / ("data-" + std::to_string(mib));
    std::string request =
        "{\"id\":1,\"name\":\"download_courseware\",\"args\":{\"request\":{\"publicationId\":\"" +
        publication.to_string() + "\",\"versionId\":\"" + uuid_v4().to_string() +
        "\",\"originalName\":\"bench.pptx\",\"sha256\":\"" + sha +
        "\",\"sizeBytes\":" + std::to_string(size) + "}}}\n";
    RunStats ours = run(driver_args, {"XDG_DATA_HOME=" + data.string()}, request);
    bool answered = ours.output.find("\"id\":1,\"ok\":true") != std::string::npos;
    fs::remove_all(data);

    fs::path file = root.path() / "curl.out";
    RunStats curl =
        run({"/bin/sh", "-c",
             "curl -sS --fail --cacert '" + ca + "' -H 'Authorization: Bearer x' -o '" + file.string() +
                 "' '" + server.url(path) + "' && sha256sum '" + file.string() + "'"},
            {}, "");
    bool curl_matched = curl.output.rfind(sha, 0) == 0;
    fs::remove(file);

    double ours_rate = size / ours.seconds / (1 << 20);
    double curl_rate = size / curl.seconds / (1 << 20);
    std::printf("  %5llu MiB: ours %.2f s (%.0f MiB/s)%s, curl+sha256sum %.2f s (%.0f MiB/s)%s, ratio %.2f\n",
                static_cast<unsigned long long>(mib), ours.seconds, ours_rate, answered ? "" : " FAILED",
                curl.seconds, curl_rate, curl_matched ? "" : " FAILED", ours_rate / curl_rate);
    std::printf("  %5llu MiB: driver peak RSS %.1f MiB, growth over a listing %.1f MiB\n",
                static_cast<unsigned long long>(mib), ours.peak_rss_kib / 1024.0,
                (ours.peak_rss_kib - idle.peak_rss_kib) / 1024.0);
  }
}

// count publication folders of one empty presentation each; the paths in creation order.
std::vector<fs::path> make_files(const fs::path& folder, std::uint64_t count) {
  std::vector<fs::path> files;
  files.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    fs::path file = folder / uuid_v4().to_string() / (uuid_v4().to_string() + ".pptx");
    fs::create_directories(file.parent_path());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    files.push_back(file);
  }
  return files;
}

void cache_benchmarks(const std::vector<std::uint64_t>& entry_counts) {
  std::printf("list + prune (in process; baseline: unlink + rmdir of as many files of the same shape)\n");
  for (std::uint64_t count : entry_counts) {
    vellora::test::TempDir root("vellora-bench-cache");
    std::string data = root.path().string();
    download::CacheLocation location{kAppId, [data](const char* name) -> const char* {
                                       return std::string_view(name) == "XDG_DATA_HOME" ? data.c_str()
                                                                                        : nullptr;
                                     }};
    fs::path folder = *download::courseware_dir(location);
    download::CacheIndex index;
    std::uint64_t order = 0;
    for (const fs::path& file : make_files(folder, count)) {
      Uuid publication = *parse_uuid(file.parent_path().filename().string());
      Uuid version = *parse_uuid(file.stem().string());
      index.entries[version.to_string()] =
          download::CacheEntry{publication, version,       "bench.pptx",           std::string(64, 'a'),
                               1,           file.string(), std::to_string(order++)};
    }
    {
      download::CacheIndexLock lock(location);
      if (!download::save_cache_index(location, lock, index)) return;
    }
    std::vector<fs::path> plain = make_files(root.path() / "plain", count);

    Clock::time_point start = Clock::now();
    Result<std::string> listed = download::list_courseware_cache(location);
    double list_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    Result<std::string> pruned = download::prune_courseware_cache(location, count / 2, {});
    double prune_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    for (std::uint64_t i = 0; i < count - count / 2; ++i) {
      ::unlink(plain[i].c_str());
      ::rmdir(plain[i].parent_path().c_str());
    }
    double plain_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "  %7llu entries: list %.2f us/entry%s, prune half %.2f us/entry%s (baseline %.2f, ratio %.2f)\n",
        static_cast<unsigned long long>(count), list_seconds * 1e6 / count, listed ? "" : " FAILED",
        prune_seconds * 1e6 / count, pruned ? "" : " FAILED", plain_seconds * 1e6 / count,
        prune_seconds / plain_seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: download_bench <vellora-cmd> [--sizes-mib 256,1024] [--entries 1000,10000]\n");
    return 2;
  }
  http_global_init();  // no SIGPIPE when a child goes away mid-answer
  std::string driver = argv[1];
  std::vector<std::uint64_t> sizes{256, 1024};
  std::vector<std::uint64_t> entries{1000, 10000, 100000};
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--sizes-mib") sizes = parse_list(argv[i + 1]);
    if (flag == "--entries") entries = parse_list(argv[i + 1]);
  }
  download_benchmarks(driver, sizes);
  cache_benchmarks(entries);
  return 0;
}

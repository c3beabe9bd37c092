// Download and cache benchmarks, each against baselines measured in the same run, rounds interleaved, min
// and median printed:
// - one file over loopback HTTPS through download_courseware in the headless driver (vellora-cmd), against
//   `curl -o FILE && sync FILE` (the same disk work), `curl -o /dev/null` (the transfer alone),
//   `openssl dgst -sha256 FILE` (the hashing alone) and `dd conv=fsync` of the same bytes (writing and
//   flushing alone) on the same file from the same server; a download whose stages overlap costs no more
//   than its slowest stage, so the target is at least 0.9 of the slowest of the last three;
// - the driver's peak RSS while downloading 256 MiB and 1 GiB, against its peak RSS for a listing;
// - list_courseware_cache (the first after another process wrote the index, and again), list + prune of one
//   entry and list + prune of half over 1,000 / 10,000 / 100,000 index entries, each through the command
//   table, the runtime and the main queue as the program runs them, against plain deletion of as many files
//   of the same shape; the prune of half both until it answers and until the files it moved out are
//   deleted (after the answer, off the lock); and the longest time any command holds the main thread: its
//   dispatch, or one callback of the main queue that hands its answer over (the reply text is made on the
//   runtime, as the web view's reply does).
//
// - the first list after start, cold: list and list + prune of one entry, each in a new driver process,
//   at 2,000 / 10,000 / 100,000 entries, against the targets (list at most 50 ms at 2,000 and 150 ms at
//   10,000; list + prune one growing at most x12 from 10,000 to 100,000 entries).
//
// usage: download_bench <path of vellora-cmd> [--sizes-mib 256,1024] [--entries 1000,10000,100000]
//                       [--cold-entries 2000,10000,100000] [--rounds 5]
// The driver reads the device token from the Secret Service: run inside scripts/with-keyring.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "auth/credential_store.h"
#include "download/cache_index.h"
#include "download/commands.h"
#include "lib/app_state.h"
#include "lib/command_table.h"
#include "platform/http_client.h"
#include "platform/runtime.h"
#include "platform/secret_store.h"
#include "platform/uuid.h"
#include "shell/bridge.h"
#include "support/memory_secret_store.h"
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
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) values.push_back(std::stoull(item));
  }
  return values;
}

struct Samples {
  std::vector<double> values;
  void add(double value) { values.push_back(value); }
  double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
  double median() const {
    if (values.empty()) return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }
  double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

std::string device_token() { return std::string(config::kTokenPrefixes[2]) + "-bench-device-token-0123"; }

bool seed_token() {
  auth::TokenPrefixes prefixes{std::string(config::kTokenPrefixes[0]), std::string(config::kTokenPrefixes[1]),
                               std::string(config::kTokenPrefixes[2])};
  auth::CredentialStore store(make_secret_service_store(kAppId), kAppId, prefixes);
  Status saved = store.save(auth::CredentialKind::classroom, device_token());
  if (!saved) std::printf("  (no Secret Service: %s)\n", saved.error().c_str());
  return saved.ok();
}

void download_benchmarks(const std::string& driver, const std::vector<std::uint64_t>& sizes_mib, int rounds) {
  vellora::test::TlsServer server;
  const std::string ca = vellora::test::test_ca().ca_cert_file;
  vellora::test::TempDir root("vellora-bench");
  std::printf("download (loopback HTTPS, one file; %d interleaved rounds, min / median)\n", rounds);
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
    const std::string curl = "curl -sS --fail --cacert '" + ca + "' -H 'Authorization: Bearer x' ";
    fs::path file = root.path() / "curl.out";
    Samples ours, synced, devnull, hashed, written, rss_growth;
    bool all_ok = true;
    for (int round = 0; round < rounds; ++round) {
      fs::path data = root.path() / ("data-" + std::to_string(mib));
      std::string request =
          "{\"id\":1,\"name\":\"download_courseware\",\"args\":{\"request\":{\"publicationId\":\"" +
          publication.to_string() + "\",\"versionId\":\"" + uuid_v4().to_string() +
          "\",\"originalName\":\"bench.pptx\",\"sha256\":\"" + sha +
          "\",\"sizeBytes\":" + std::to_string(size) + "}}}\n";
      RunStats mine = run(driver_args, {"XDG_DATA_HOME=" + data.string()}, request);
      all_ok = all_ok && mine.output.find("\"id\":1,\"ok\":true") != std::string::npos;
      ours.add(mine.seconds);
      rss_growth.add((mine.peak_rss_kib - idle.peak_rss_kib) / 1024.0);
      fs::remove_all(data);

      RunStats to_disk = run(
          {"/bin/sh", "-c",
           curl + "-o '" + file.string() + "' '" + server.url(path) + "' && sync '" + file.string() + "'"},
          {}, "");
      all_ok = all_ok && to_disk.ok;
      synced.add(to_disk.seconds);
      RunStats digest = run({"/bin/sh", "-c", "openssl dgst -sha256 -r '" + file.string() + "'"}, {}, "");
      all_ok = all_ok && digest.output.rfind(sha, 0) == 0;
      hashed.add(digest.seconds);
      // The disk stage alone: the same bytes (from the page cache) written and flushed.
      fs::path copy = root.path() / "dd.out";
      RunStats disk =
          run({"/bin/sh", "-c",
               "dd if='" + file.string() + "' of='" + copy.string() + "' bs=1M conv=fsync status=none"},
              {}, "");
      all_ok = all_ok && disk.ok;
      written.add(disk.seconds);
      fs::remove(copy);
      fs::remove(file);
      RunStats transfer = run({"/bin/sh", "-c", curl + "-o /dev/null '" + server.url(path) + "'"}, {}, "");
      all_ok = all_ok && transfer.ok;
      devnull.add(transfer.seconds);
    }
    auto rate = [size](double seconds) { return seconds > 0 ? size / seconds / (1 << 20) : 0; };
    auto line = [&](const char* name, const Samples& s) {
      std::printf("  %5llu MiB  %-26s min %.2f s (%4.0f MiB/s)  median %.2f s (%4.0f MiB/s)\n",
                  static_cast<unsigned long long>(mib), name, s.min(), rate(s.min()), s.median(),
                  rate(s.median()));
    };
    line("download_courseware", ours);
    line("curl -o f && sync f", synced);
    line("curl -o /dev/null", devnull);
    line("openssl dgst -sha256 f", hashed);
    line("dd conv=fsync (write + flush)", written);
    // Ratios of throughput (time of the baseline over ours): above 1 means faster than the baseline.
    Samples slower;
    for (std::size_t i = 0; i < devnull.values.size(); ++i)
      slower.add(std::max(devnull.values[i], hashed.values[i]));
    std::printf(
        "  %5llu MiB  ours vs curl+sync: min-to-min %.2f, median %.2f; vs the slower of /dev/null and "
        "openssl: min-to-min %.2f, median %.2f%s\n",
        static_cast<unsigned long long>(mib), synced.min() / ours.min(), synced.median() / ours.median(),
        slower.min() / ours.min(), slower.median() / ours.median(), all_ok ? "" : "  (a run FAILED)");
    // The target, set on a 1 GiB file: at least 0.9 of the slowest stage alone (receive, hash, write +
    // flush), round by round. On a smaller file the process's start and connection weigh more than the
    // stages, so its figure is shown without one.
    Samples slowest;
    for (std::size_t i = 0; i < devnull.values.size(); ++i)
      slowest.add(std::max({devnull.values[i], hashed.values[i], written.values[i]}));
    double min_ratio = slowest.min() / ours.min();
    double median_ratio = slowest.median() / ours.median();
    const char* verdict = mib != 1024                     ? "no target (set on 1024 MiB)"
                          : all_ok && median_ratio >= 0.9 ? "target >= 0.90: met"
                                                          : "target >= 0.90: NOT met";
    std::printf(
        "  %5llu MiB  ours vs the slowest of receive, hash and write + flush: min-to-min %.2f, median %.2f; "
        "%s\n",
        static_cast<unsigned long long>(mib), min_ratio, median_ratio, verdict);
    std::printf(
        "  %5llu MiB  driver peak RSS growth over a listing: min %.1f MiB, median %.1f MiB, max %.1f MiB; "
        "target < 32 MiB: %s\n",
        static_cast<unsigned long long>(mib), rss_growth.min(), rss_growth.median(), rss_growth.max(),
        rss_growth.max() < 32 ? "met" : "NOT met");
  }
}

// count publication folders of one presentation of one byte each; the paths in creation order.
std::vector<fs::path> make_files(const fs::path& folder, std::uint64_t count) {
  std::vector<fs::path> files;
  files.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    fs::path file = folder / uuid_v4().to_string() / (uuid_v4().to_string() + ".pptx");
    fs::create_directories(file.parent_path());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::write(fd, "x", 1) != 1) std::fprintf(stderr, "short write\n");
      ::close(fd);
    }
    files.push_back(file);
  }
  return files;
}

// XDG_DATA_HOME at `data`, nothing else set.
EnvLookup data_home_env(std::string data) {
  return [data = std::move(data)](const char* name) -> const char* {
    return std::string_view(name) == "XDG_DATA_HOME" ? data.c_str() : nullptr;
  };
}

// An index of `count` new cached files in `folder` (make_files), each listed in creation order.
download::CacheIndex index_of_new_files(const fs::path& folder, std::uint64_t count) {
  download::CacheIndex index;
  std::uint64_t order = 0;
  for (const fs::path& file : make_files(folder, count)) {
    Uuid publication = *parse_uuid(file.parent_path().filename().string());
    Uuid version = *parse_uuid(file.stem().string());
    index.entries[version.to_string()] = download::CacheEntry{
        publication, version, "bench.pptx", std::string(64, 'a'), 1, file.string(), std::to_string(order++)};
  }
  return index;
}

double seconds_of(const std::function<void()>& body) {
  Clock::time_point start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The commands as the program runs them: dispatched through the command table on this thread, which stands
// for the main thread; the body on the runtime, where the answer is made into the bridge's reply text as
// the web view's reply does; only the hand-over comes back through a main queue that this thread drains
// (WebKit's own copy of the text into the page is not in the figure).
class HostPath {
 public:
  explicit HostPath(std::shared_ptr<AppState> state)
      : host_{std::move(state), &runtime_,
              [this](std::function<void()> callback) { post(std::move(callback)); }, true} {}
  ~HostPath() { runtime_.wait_idle(); }

  struct Call {
    bool ok = false;
    double total_ms = 0;  // from the dispatch to the reply text
    double held_ms = 0;   // the longest stretch of main-thread work: the dispatch, or one answer's hand-over
  };

  Call call(const std::string& name, const Json& args) {
    auto answer = std::make_shared<Answer>();
    Call call;
    Clock::time_point start = Clock::now();
    bool known = invoke_handler(host_, name, args, [this, answer](Result<std::string> result) {
      auto text = std::make_shared<std::string>(
          shell::reply_text(std::move(result), shell::AnswerSource::json_writer));
      post([answer, text] {
        answer->ok = text->rfind("{\"ok\":true,", 0) == 0;
        answer->done = true;
      });
    });
    call.held_ms = ms_since(start);
    Clock::time_point deadline = start + std::chrono::minutes(10);
    while (known && !answer->done) {
      std::function<void()> callback;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) break;
        callback = std::move(queue_.front());
        queue_.pop_front();
      }
      Clock::time_point began = Clock::now();
      callback();
      callback = nullptr;  // the answer's text is freed on the main thread too
      call.held_ms = std::max(call.held_ms, ms_since(began));
    }
    call.total_ms = ms_since(start);
    call.ok = answer->done && answer->ok;
    return call;
  }

 private:
  struct Answer {
    bool done = false;
    bool ok = false;
  };
  void post(std::function<void()> callback) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(callback));
    }
    ready_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  Runtime runtime_;
  CommandHost host_;
};

// Puts the set-up's file system work behind us. After many files are made, sync(2) alone still leaves the
// next journal commit paying for them (the first fsync after it took 20-75 ms instead of 5 on ext4), so a
// small file is forced to disk as well before anything is measured.
void settle_disk(const fs::path& folder) {
  ::sync();
  fs::path probe = folder / "settle";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, "s", 1);
    ::fsync(fd);
    ::close(fd);
    ::unlink(probe.c_str());
  }
  ::sync();
}

Json prune_args(std::uint64_t max_bytes) {
  return Json{{"maxBytes", max_bytes}, {"protectedVersionIds", Json::array()}};
}

void cache_benchmarks(const std::vector<std::uint64_t>& entry_counts, int rounds) {
  std::printf(
      "list + prune (through the command table and the main queue; %d rounds, min / median in ms; baseline: "
      "unlink + rmdir of as many files of the same shape)\n",
      rounds);
  Samples held_at_largest;
  std::uint64_t largest = 0;
  for (std::uint64_t count : entry_counts) {
    Samples cold, warm, prune_one, prune_half, half_deleted, plain, held;
    bool all_ok = true;
    for (int round = 0; round < rounds; ++round) {
      vellora::test::TempDir root("vellora-bench-cache");
      std::string data = root.path().string();
      EnvLookup env = data_home_env(data);
      // Written through a cache state of its own, as if by another process: the first list reads and
      // parses the file.
      download::CacheLocation location{kAppId, env, download::make_cache_state()};
      fs::path folder = *location.courseware;
      download::CacheIndex index = index_of_new_files(folder, count);
      {
        download::CacheIndexLock lock(location);
        if (!download::save_cache_index(location, lock, index)) return;
      }
      index = {};
      std::vector<fs::path> doomed = make_files(root.path() / "plain", count / 2);
      // Everything made so far on disk first: its write-back would otherwise fall on whatever runs next.
      settle_disk(root.path());

      AppOptions options;
      options.app_id = kAppId;
      options.env = env;
      options.secrets = make_memory_secret_store();
      Result<std::shared_ptr<AppState>> state = build_app_state(std::move(options));
      if (!state) {
        std::printf("  the application state could not be built: %s\n", state.error().c_str());
        return;
      }
      HostPath host(*state);
      double round_held = 0;
      auto timed = [&](const std::string& name, const Json& args) {
        HostPath::Call call = host.call(name, args);
        all_ok = all_ok && call.ok;
        round_held = std::max(round_held, call.held_ms);
        return call.total_ms;
      };
      auto list = [&] { return timed("list_courseware_cache", Json::object()); };
      cold.add(list());
      warm.add(list());
      prune_one.add(list() + timed("prune_courseware_cache", prune_args(count - 1)));
      std::uint64_t left = count - 1;
      Clock::time_point half_start = Clock::now();
      prune_half.add(list() + timed("prune_courseware_cache", prune_args(left - left / 2)));
      // The moved files are deleted after the answer; the baseline starts once they are gone.
      all_ok = download::wait_for_pruned_files(*(*state)->cache, std::chrono::minutes(10)) && all_ok;
      half_deleted.add(ms_since(half_start));
      plain.add(seconds_of([&] {
                  for (const fs::path& file : doomed) {
                    ::unlink(file.c_str());
                    ::rmdir(file.parent_path().c_str());
                  }
                }) *
                1e3);
      held.add(round_held);
    }
    std::printf("  %7llu entries%s\n", static_cast<unsigned long long>(count),
                all_ok ? "" : "  (a run FAILED)");
    auto line = [](const char* name, const Samples& s) {
      std::printf("    %-40s min %9.2f  median %9.2f\n", name, s.min(), s.median());
    };
    line("list, first (parses)", cold);
    line("list, again", warm);
    line("list + prune one", prune_one);
    line("list + prune half (answered)", prune_half);
    line("list + prune half (its files deleted)", half_deleted);
    line("plain deletion of half", plain);
    std::printf("    prune half answered / plain deletion: min-to-min %.2f, median %.2f\n",
                prune_half.min() / plain.min(), prune_half.median() / plain.median());
    std::printf("    prune half with its files deleted / plain deletion: min-to-min %.2f, median %.2f\n",
                half_deleted.min() / plain.min(), half_deleted.median() / plain.median());
    line("longest main-thread hold of a round", held);
    if (count >= largest) {
      largest = count;
      held_at_largest = held;
    }
    std::fflush(stdout);
  }
  if (largest > 0) {
    std::printf(
        "  the longest time any command holds the main thread at %llu entries (dispatch, or one answer's "
        "hand-over to the page): min %.2f ms, median %.2f ms, max %.2f ms\n",
        static_cast<unsigned long long>(largest), held_at_largest.min(), held_at_largest.median(),
        held_at_largest.max());
  }
}

// The child of a cold measurement: a new process that builds the application state over the data folder
// and runs list_courseware_cache, then (with "prune") prune_courseware_cache of one entry, through the
// command table, the runtime and the reply text as the program runs them; then the list once more, warm,
// as the baseline. Prints "ok" or "failed" and the milliseconds of the first list, the prune and the warm
// list.
int cold_child(const std::string& data, bool prune) {
  EnvLookup env = data_home_env(data);
  AppOptions options;
  options.app_id = kAppId;
  options.env = env;
  options.secrets = make_memory_secret_store();
  Result<std::shared_ptr<AppState>> state = build_app_state(std::move(options));
  if (!state) {
    std::printf("failed %s\n", state.error().c_str());
    return 1;
  }
  HostPath host(*state);
  HostPath::Call list = host.call("list_courseware_cache", Json::object());
  double prune_ms = 0;
  bool ok = list.ok;
  if (prune) {
    download::CacheLocation location{kAppId, env, (*state)->cache};
    std::uint64_t entries = 0;
    {
      // What the list answered is what the prune sees; the count is read from memory, not from disk.
      download::CacheIndexLock lock(location);
      Result<const download::CacheIndex*> index = download::cached_cache_index(location, lock);
      if (index) entries = (*index)->entries.size();
    }
    HostPath::Call pruned = host.call("prune_courseware_cache", prune_args(entries > 0 ? entries - 1 : 0));
    prune_ms = pruned.total_ms;
    ok = ok && pruned.ok && entries > 0;
  }
  HostPath::Call again = host.call("list_courseware_cache", Json::object());
  ok = ok && again.ok;
  std::printf("%s %.3f %.3f %.3f\n", ok ? "ok" : "failed", list.total_ms, prune_ms, again.total_ms);
  return ok ? 0 : 1;
}

// The classroom's first list after start: each figure from a new process (this program started again as
// a cold child), with the index and the folders as an earlier process left them and the disk settled.
void cold_list_benchmarks(const std::string& self, const std::vector<std::uint64_t>& entry_counts,
                          int rounds) {
  struct Target {
    std::uint64_t entries;
    double list_ms;
  };
  const Target targets[] = {{2000, 50}, {10000, 150}};
  constexpr std::uint64_t kGrowthFrom = 10000, kGrowthTo = 100000;
  constexpr double kGrowthBound = 12;
  std::printf(
      "cold list (a new process through the command table and the runtime; index and folders as an earlier "
      "run left them, disk settled; %d interleaved rounds, min / median in ms; baseline: the same list again "
      "in the same process)\n",
      rounds);
  struct Cache {
    std::uint64_t count = 0;
    std::unique_ptr<vellora::test::TempDir> root;
    Samples list, list_prune, warm;
    bool all_ok = true;
  };
  std::vector<Cache> caches;
  for (std::uint64_t count : entry_counts) {
    Cache cache;
    cache.count = count;
    cache.root = std::make_unique<vellora::test::TempDir>("vellora-bench-cold");
    std::string data = cache.root->path().string();
    EnvLookup env = data_home_env(data);
    download::CacheLocation location{kAppId, env, download::make_cache_state()};
    fs::path folder = *location.courseware;
    download::CacheIndex index = index_of_new_files(folder, count);
    download::CacheIndexLock lock(location);
    if (!download::save_cache_index(location, lock, index)) {
      std::printf("  the index of %llu entries could not be written\n",
                  static_cast<unsigned long long>(count));
      return;
    }
    caches.push_back(std::move(cache));
  }
  auto child = [&](Cache& cache, bool prune, double& list_ms, double& prune_ms, double& warm_ms) {
    settle_disk(cache.root->path());
    RunStats stats =
        run({self, "--cold-child", cache.root->path().string(), prune ? "prune" : "list"}, {}, "");
    double a = 0, b = 0, c = 0;
    char word[16] = {0};
    bool read = std::sscanf(stats.output.c_str(), "%15s %lf %lf %lf", word, &a, &b, &c) == 4;
    cache.all_ok = cache.all_ok && stats.ok && read && std::string_view(word) == "ok";
    list_ms = a;
    prune_ms = b;
    warm_ms = c;
  };
  for (int round = 0; round < rounds; ++round) {
    for (Cache& cache : caches) {
      double list_ms = 0, prune_ms = 0, warm_ms = 0;
      child(cache, false, list_ms, prune_ms, warm_ms);
      cache.list.add(list_ms);
      cache.warm.add(warm_ms);
      child(cache, true, list_ms, prune_ms, warm_ms);
      cache.list_prune.add(list_ms + prune_ms);
    }
  }
  auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
  const Cache* from = nullptr;
  const Cache* to = nullptr;
  for (const Cache& cache : caches) {
    std::printf("  %7llu entries%s\n", static_cast<unsigned long long>(cache.count),
                cache.all_ok ? "" : "  (a run FAILED)");
    auto line = [](const char* name, const Samples& s) {
      std::printf("    %-40s min %9.2f  median %9.2f\n", name, s.min(), s.median());
    };
    line("list, cold", cache.list);
    line("list again in that process (baseline)", cache.warm);
    for (const Target& target : targets) {
      if (target.entries == cache.count)
        std::printf("    list, cold: target <= %.0f ms, median %.2f ms: %s\n", target.list_ms,
                    cache.list.median(), verdict(cache.all_ok && cache.list.median() <= target.list_ms));
    }
    line("list + prune one, cold", cache.list_prune);
    if (cache.count == kGrowthFrom) from = &cache;
    if (cache.count == kGrowthTo) to = &cache;
  }
  if (from != nullptr && to != nullptr) {
    double min_ratio = to->list_prune.min() / from->list_prune.min();
    double median_ratio = to->list_prune.median() / from->list_prune.median();
    std::printf(
        "  list + prune one, cold, %llu over %llu entries: min-to-min x%.1f, median x%.1f; target <= x%.0f: "
        "%s\n",
        static_cast<unsigned long long>(kGrowthTo), static_cast<unsigned long long>(kGrowthFrom), min_ratio,
        median_ratio, kGrowthBound, verdict(from->all_ok && to->all_ok && median_ratio <= kGrowthBound));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--cold-child") {
    http_global_init();
    return cold_child(argv[2], std::string_view(argv[3]) == "prune");
  }
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: download_bench <vellora-cmd> [--sizes-mib 256,1024] [--entries 1000,10000]\n");
    return 2;
  }
  http_global_init();  // no SIGPIPE when a child goes away mid-answer
  std::string driver = argv[1];
  std::vector<std::uint64_t> sizes{256, 1024};
  std::vector<std::uint64_t> entries{1000, 10000, 100000};
  std::vector<std::uint64_t> cold_entries{2000, 10000, 100000};
  int rounds = 5;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--sizes-mib") sizes = parse_list(argv[i + 1]);
    if (flag == "--entries") entries = parse_list(argv[i + 1]);
    if (flag == "--cold-entries") cold_entries = parse_list(argv[i + 1]);
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (std::find(sizes.begin(), sizes.end(), 0) != sizes.end()) {
    std::fprintf(stderr,
                 "download_bench: sizes are at least 1 MiB; --sizes-mib '' leaves the downloads out\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!sizes.empty()) download_benchmarks(driver, sizes, rounds);
  if (!cold_entries.empty()) cold_list_benchmarks("/proc/self/exe", cold_entries, rounds);
  cache_benchmarks(entries, rounds);
  return 0;
}

// Stops a real download process with SIGKILL at chosen points, then starts again: the index always loads,
// no cached file is lost, a partial file resumes, and a committed file that the index does not name yet is
// recovered without downloading it again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>

#include "download/body_sink.h"
#include "download_fixture.h"
#include "platform/os_error.h"

namespace vellora::download::test {
namespace {

using vellora::test::TlsServer;

const std::string kChild = std::string(VELLORA_BINARY_DIR) + "/tests/download_crash_child";

struct ChildRun {
  int status = 0;
  std::string output;
  bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
  bool succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs the child with the test's data folder, under `launcher` when one is given (a program that runs the
// rest of its command line); its standard output is collected.
ChildRun run_child(const TempHome& home, const std::vector<std::string>& args,
                   const std::vector<std::string>& launcher = {}) {
  std::vector<std::string> strings = launcher;
  strings.push_back(kChild);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings{"XDG_DATA_HOME=" + (home.root() / "data").string(),
                                       "HOME=" + home.root().string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  ChildRun run;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
  close(pipe_fds[0]);
  EXPECT_EQ(waitpid(child, &run.status, 0), child);
  return run;
}

std::vector<std::string> download_args(const std::string& origin, const std::string& point,
                                       const DownloadRequest& r) {
  return {"download",
          origin,
          vellora::test::test_ca().ca_cert_file,
          point,
          r.publication_id.to_string(),
          r.version_id.to_string(),
          r.original_name,
          r.sha256,
          std::to_string(r.size_bytes)};
}

class CrashSafetyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CrashSafetyTest, StartingAgainAfterAKillRecovers) {
  const std::string point = GetParam();
  TlsServer server;
  DownloadRig rig(server.origin());
  // An older version is cached and indexed before the killed download.
  Courseware older = Courseware::make(5000, "11111111-2222-4333-8444-555555555555",
                                      "00000000-bbbb-4ccc-8ddd-eeeeeeeeeeee", "old.ppt");
  write_text(rig.final_path(older.request, "ppt"), older.body);
  ASSERT_TRUE(rig.download(older.request).ok());

  // A killed transfer past the first few megabytes runs in a body long enough to be written in blocks.
  const std::uint64_t limit = point.starts_with("transfer:") ? std::stoull(point.substr(9)) : 0;
  const bool long_body = limit > 300000;
  Courseware c = Courseware::make(long_body ? BodySink::kDirectFrom + 2 * BodySink::kBlockBytes : 300000);
  serve_courseware(server, c, {.chunk = long_body ? std::size_t{1} << 20 : 16384});
  ChildRun crashed = run_child(rig.home, download_args(server.origin(), point, c.request));
  ASSERT_TRUE(crashed.killed()) << "status " << crashed.status << ": " << crashed.output;

  // The index loads (from index.json or its backup) and still names the older version, whose file is intact.
  Result<std::string> listed = list_courseware_cache(rig.home.location());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_NE(listed->find(older.request.version_id.to_string()), std::string::npos);
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(older.request, "ppt")), older.body));

  std::uintmax_t partial = 0;
  if (point.starts_with("transfer:")) {
    ASSERT_TRUE(fs::exists(rig.part_path(c.request)));
    partial = fs::file_size(rig.part_path(c.request));
    EXPECT_GE(partial, limit);
    EXPECT_LT(partial, c.body.size());
    EXPECT_TRUE(same_bytes(read_text(rig.part_path(c.request)), c.body.substr(0, partial)));
  } else {
    // Killed after the commit: the verified file is in place.
    EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
  }

  Result<std::string> again = rig.download(c.request);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
  if (point.starts_with("transfer:")) {
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.requests()[1].header("Range"), "bytes=" + std::to_string(partial) + "-");
  } else {
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(rig.events.statuses().back(), "downloaded");
  }
  Result<std::string> after = list_courseware_cache(rig.home.location());
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(parse_json(*after)->size(), 2u);
  EXPECT_TRUE(fs::exists(rig.home.courseware() / "index.json"));
  EXPECT_FALSE(fs::exists(rig.home.courseware() / "index.json.bak"));
}

INSTANTIATE_TEST_SUITE_P(Points, CrashSafetyTest,
                         ::testing::Values("transfer:100000", "transfer:20000000", "committed", "tmp-written",
                                           "index-to-bak", "tmp-to-index"),
                         [](const auto& info) {
                           std::string name;
                           for (char ch : info.param)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// A prune large enough to move its files out of the tree, killed after some were moved (before the index
// was saved) or after the save (before the moved files were deleted). Starting again, every entry that the
// index file names has its file, and nothing is left in the pruned-files folder.
TEST(CrashSafety, KilledLargePruneLeavesNoEntryWithoutItsFile) {
  struct Case {
    std::string point;
    std::size_t listed_after;  // entries listed once the next process has started
  };
  for (const Case& test : std::vector<Case>{{"moved-out", 20}, {"pruned-saved", 0}}) {
    SCOPED_TRACE(test.point);
    TempHome home;
    CacheIndex index;
    for (int i = 0; i < 20; ++i) {
      Uuid version = uuid_v4();
      fs::path file = home.courseware() / uuid_v4().to_string() / (version.to_string() + ".pptx");
      write_text(file, std::string(100, 'x'));
      index.entries[version.to_string()] = CacheEntry{*parse_uuid(file.parent_path().filename().string()),
                                                      version,
                                                      "a.pptx",
                                                      std::string(64, 'a'),
                                                      100,
                                                      file.string(),
                                                      std::to_string(i)};
    }
    {
      CacheLocation location = home.location();
      CacheIndexLock lock(location);
      ASSERT_TRUE(save_cache_index(location, lock, index).ok());
    }
    ChildRun crashed = run_child(home, {"prune", "0", test.point});
    ASSERT_TRUE(crashed.killed()) << "status " << crashed.status << ": " << crashed.output;
    ASSERT_TRUE(fs::exists(home.courseware() / ".pruned"));

    // This process's first use of the index deals with what the killed one left.
    Result<std::string> listed = list_courseware_cache(home.location());
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(parse_json(*listed)->size(), test.listed_after);
    Result<CacheIndex> on_disk = parse_cache_index(read_text(home.courseware() / "index.json"));
    ASSERT_TRUE(on_disk.ok()) << on_disk.error();
    for (const auto& [key, entry] : on_disk->entries) {
      EXPECT_TRUE(fs::is_regular_file(entry.local_path)) << key;
      EXPECT_EQ(fs::file_size(entry.local_path), 100u) << key;
    }
    EXPECT_TRUE(fs::is_empty(home.courseware() / ".pruned"));

    // A prune in the new process then completes the work.
    Result<std::string> again = prune_courseware_cache(home.location(), 0, {});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(parse_json(*list_courseware_cache(home.location()))->size(), 0u);
    ASSERT_TRUE(wait_for_pruned_files(home.cache(), std::chrono::seconds(30)));
    EXPECT_TRUE(fs::is_empty(home.courseware() / ".pruned"));
  }
}

TEST(CrashSafety, SecondProcessRefusesAPartialFileBeingWritten) {
  TlsServer server;
  DownloadRig rig(server.origin());
  Courseware c = Courseware::make(300000);
  // The child's transfer stops after 100,000 bytes until the test lets it go on.
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false, released = false;
  serve_courseware(server, c, {.chunk = 20000, .before_chunk = [&](std::size_t offset) {
                                 if (offset < 100000) return true;
                                 std::unique_lock<std::mutex> lock(mutex);
                                 reached = true;
                                 changed.notify_all();
                                 changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
                                 return true;
                               }});
  auto child = std::async(std::launch::async, [&] {
    return run_child(rig.home, download_args(server.origin(), "none", c.request));
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return reached; }));
  }
  // This process downloads the same version meanwhile: refused before any request or event, so it writes
  // nothing; the child's file comes out whole.
  Result<std::string> second = rig.download(c.request);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "该课件正在由本机另一个程序下载，请等待当前任务完成。");
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(rig.events.statuses().empty());

  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  ChildRun first = child.get();
  ASSERT_TRUE(first.succeeded()) << first.output;
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
  // Once the child is done, the same call here finds the verified copy.
  Result<std::string> again = rig.download(c.request);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(fs::exists(rig.part_path(c.request).string() + ".lock"));
}

// Under a file-size limit (as managed desktops set with ulimit -f) a write past it fails instead of ending
// the process: the download fails as on a full disk, keeps the prefix that fit, fails the same way again when
// started under the same limit, and resumes to the whole file once the limit is gone.
TEST(CrashSafety, FileSizeLimitFailsTheWriteAndKeepsAPrefixThatResumes) {
  struct Case {
    std::string name;
    std::size_t size;
    std::size_t limit;
  };
  const std::vector<Case> cases{
      {"written as it arrives", 300000, 100000},
      // The limit falls inside the second block, at an offset that is not aligned for direct writes.
      {"written in blocks", BodySink::kDirectFrom + BodySink::kBlockBytes, BodySink::kBlockBytes + 12345},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TlsServer server;
    DownloadRig rig(server.origin());
    Courseware c = Courseware::make(test.size);
    serve_courseware(server, c, {.chunk = test.size > 300000 ? std::size_t{1} << 20 : 16384});
    const std::vector<std::string> limited{"/usr/bin/prlimit", "--fsize=" + std::to_string(test.limit), "--"};
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt == 0 ? "first run" : "started again under the limit");
      ChildRun run = run_child(rig.home, download_args(server.origin(), "none", c.request), limited);
      ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status << ": " << run.output;
      EXPECT_EQ(WEXITSTATUS(run.status), 1);
      EXPECT_EQ(run.output, "无法写入本机课件缓存：" + os_error_text(EFBIG) + "\n");
      std::string kept = read_text(rig.part_path(c.request));
      EXPECT_EQ(kept.size(), test.limit);
      EXPECT_TRUE(same_bytes(kept, c.body.substr(0, kept.size())));
    }
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(test.limit) + "-");

    Result<std::string> resumed = rig.download(c.request);
    ASSERT_TRUE(resumed.ok()) << resumed.error();
    EXPECT_NE(resumed->find("\"resumed\":true"), std::string::npos);
    EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
  }
}

TEST(CrashSafety, ChildRunsToTheEndWithoutACrashPoint) {
  TlsServer server;
  DownloadRig rig(server.origin());
  Courseware c = Courseware::make(20000);
  serve_courseware(server, c, {});
  ChildRun run = run_child(rig.home, download_args(server.origin(), "none", c.request));
  ASSERT_TRUE(run.succeeded()) << run.output;
  EXPECT_NE(run.output.find("\"paused\":false"), std::string::npos);
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
}

TEST(CrashSafety, TwoProcessesUpdatingTheIndexLoseNothing) {
  TempHome home;
  fs::create_directories(home.courseware());
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    if (children[i] == 0) {
      std::string tag = i == 0 ? "first" : "second";
      std::string data = "XDG_DATA_HOME=" + (home.root() / "data").string();
      std::string count = "40";
      char* argv[] = {const_cast<char*>(kChild.c_str()), const_cast<char*>("upsert"), count.data(),
                      tag.data(), nullptr};
      char* envp[] = {data.data(), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Result<std::string> listed = list_courseware_cache(home.location());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(parse_json(*listed)->size(), 80u);
}

}  // namespace
}  // namespace vellora::download::test

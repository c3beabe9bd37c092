/*
 * Exercises the courseware download task end to end against a local TLS test server. A
 * DownloadTest fixture pairs each server with a DownloadRig. Each test serves a Courseware body,
 * scripted by status, range, chunking or stalls, calls rig.download, and checks the JSON answer,
 * the partial and final files, the cache index, the requests the server saw and the progress
 * events. Faults are injected by replacing members of a FileOps table or the rig's client factory,
 * and pauses are asked from server callbacks or write hooks while the download runs.
 * SilentServiceTest covers a server that never answers, and the DownloadRules tests call
 * validation, progress, header comparison and file hashing directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <thread>

#include "download/body_sink.h"
#include "download/commit.h"
#include "download/download_task.h"
#include "download_fixture.h"
#include "platform/os_error.h"
#include "support/scripted_tls_server.h"

namespace vellora::download::test {
namespace {

using vellora::test::TlsServer;

// Upper bound on every wait for another thread or a future, so a download that hangs fails its
// test instead of blocking the whole run.
constexpr auto kDeadline = std::chrono::seconds(30);

class DownloadTest : public ::testing::Test {
 protected:
  TlsServer server;
  // Declared after server because members are built in declaration order and the rig needs the
  // server's origin.
  DownloadRig rig{server.origin()};

  // Records a failed result as a test failure and returns an empty Json, so the caller's later
  // checks fail on missing members instead of dereferencing an error.
  Json outcome(const Result<std::string>& result) {
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *parse_json(*result) : Json();
  }
  std::string index_text() { return read_text(rig.home.courseware() / "index.json"); }
  std::vector<vellora::test::RecordedRequest> requests() { return server.requests(); }
};

TEST_F(DownloadTest, FreshDownloadCommitsFileIndexAndEvents) {
  Courseware c = Courseware::make(100000);
  serve_courseware(server, c, {});
  Result<std::string> result = rig.download(c.request);
  ASSERT_TRUE(result.ok()) << result.error();

  std::string final = rig.final_path(c.request).string();
  Json answer = *parse_json(*result);
  EXPECT_EQ(answer["resumed"], false);
  EXPECT_EQ(answer["paused"], false);
  const Json& entry = answer["entry"];
  EXPECT_EQ(entry["localPath"], final);
  EXPECT_EQ(entry["sha256"], c.request.sha256);
  EXPECT_EQ(entry["sizeBytes"], 100000);
  std::string downloaded_at = entry["downloadedAt"];
  // A Unix time in seconds has 10 digits at present while one in milliseconds has 13, so the
  // length alone tells the two units apart.
  EXPECT_EQ(downloaded_at.size(), 10u);  // seconds, not milliseconds
  // The answer is compact, with the members in record order.
  EXPECT_EQ(*result, "{\"entry\":{\"publicationId\":\"" + c.request.publication_id.to_string() +
                         "\",\"versionId\":\"" + c.request.version_id.to_string() +
                         "\",\"originalName\":\"课件.pptx\",\"sha256\":\"" + c.request.sha256 +
                         "\",\"sizeBytes\":100000,\"localPath\":\"" + final + "\",\"downloadedAt\":\"" +
                         downloaded_at + "\"},\"resumed\":false,\"paused\":false}");

  // The final file holds the body byte for byte, and the partial file is gone once it was moved
  // into place.
  EXPECT_TRUE(same_bytes(read_text(final), c.body));
  EXPECT_FALSE(fs::exists(rig.part_path(c.request)));
  CacheIndex expected;
  expected.entries[c.request.version_id.to_string()] = CacheEntry{c.request.publication_id,
                                                                  c.request.version_id,
                                                                  "课件.pptx",
                                                                  c.request.sha256,
                                                                  100000,
                                                                  final,
                                                                  downloaded_at};
  // The index must match, text for text, what cache_index_text writes for one entry built from the
  // same values, so its format and member order are pinned as well.
  EXPECT_EQ(index_text(), *cache_index_text(expected));

  ASSERT_EQ(server.request_count(), 1u);
  auto request = requests()[0];
  EXPECT_EQ(request.target, c.download_path());
  EXPECT_EQ(request.header("Authorization"), "Bearer " + device_token());
  EXPECT_EQ(request.header("Accept"),
            "application/vnd.ms-powerpoint,application/"
            "vnd.openxmlformats-officedocument.presentationml.presentation");
  // No partial file existed, so neither Range nor If-Range may be sent, and no User-Agent is sent
  // at all.
  EXPECT_FALSE(request.has_header("Range"));
  EXPECT_FALSE(request.has_header("If-Range"));
  EXPECT_FALSE(request.has_header("User-Agent"));

  std::vector<std::string> statuses = rig.events.statuses();
  ASSERT_GE(statuses.size(), 4u);
  // The first event is sent before any byte arrives: 0 of 100000 bytes at progress 0.
  EXPECT_EQ(rig.events.texts().front(), "{\"publicationId\":\"" + c.request.publication_id.to_string() +
                                            "\",\"versionId\":\"" + c.request.version_id.to_string() +
                                            "\",\"downloadedBytes\":0,\"totalBytes\":100000,\"progress\":0,"
                                            "\"status\":\"downloading\"}");
  auto payloads = rig.events.payloads();
  // The last two events are verifying then downloaded, so payloads.size() - 3 is the final
  // downloading event, which must report the whole 100000 bytes at progress 100.
  EXPECT_EQ(statuses[statuses.size() - 2], "verifying");
  EXPECT_EQ(statuses.back(), "downloaded");
  EXPECT_EQ(payloads[payloads.size() - 3]["downloadedBytes"], 100000);
  EXPECT_EQ(payloads[payloads.size() - 3]["progress"], 100);
  // Every event, whatever its status, goes out under the same event name.
  for (const std::string& name : rig.events.names()) EXPECT_EQ(name, "courseware-download-progress");
}

TEST_F(DownloadTest, IntactCachedCopyIsReusedWithoutARequest) {
  Courseware c = Courseware::make(5000);
  // The final file already holds the exact body, so the task is expected to check it and answer
  // from the cache without contacting the server; the only event is downloaded at progress 100.
  write_text(rig.final_path(c.request), c.body);
  Json answer = outcome(rig.download(c.request));
  EXPECT_EQ(answer["resumed"], false);
  EXPECT_EQ(answer["entry"]["localPath"], rig.final_path(c.request).string());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(rig.events.statuses(), std::vector<std::string>{"downloaded"});
  EXPECT_EQ(rig.events.payloads()[0]["progress"], 100);
}

TEST_F(DownloadTest, DamagedCachedCopyIsDownloadedAgain) {
  Courseware c = Courseware::make(5000);
  std::string damaged = c.body;
  // Flipping the low bit of byte 10 keeps the size at 5000, so only the digest can reveal the
  // damage and lead to a fresh request.
  damaged[10] ^= 1;
  write_text(rig.final_path(c.request), damaged);
  serve_courseware(server, c, {});
  outcome(rig.download(c.request));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
}

TEST_F(DownloadTest, PartialFileResumesWithARangeRequest) {
  Courseware c = Courseware::make(70000);
  // The If-Range carries the digest exactly as the page sent it.
  for (char& ch : c.request.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A correct 100-byte prefix, so the request must ask for bytes=100- and the first event report
  // the 100 bytes already present.
  write_text(rig.part_path(c.request), c.body.substr(0, 100));
  serve_courseware(server, c, {});
  Json answer = outcome(rig.download(c.request));
  EXPECT_EQ(answer["resumed"], true);
  // The entry holds the digest computed from the body, not the uppercased string of the request,
  // while the If-Range below repeats the request's own spelling.
  EXPECT_EQ(answer["entry"]["sha256"], sha256_hex(c.body));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(requests()[0].header("Range"), "bytes=100-");
  EXPECT_EQ(requests()[0].header("If-Range"), "\"" + c.request.sha256 + "\"");
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
  EXPECT_EQ(rig.events.payloads().front()["downloadedBytes"], 100);
}

TEST_F(DownloadTest, ServerIgnoringTheRangeStartsOver) {
  Courseware c = Courseware::make(70000);
  write_text(rig.part_path(c.request), std::string(100, 'z'));  // wrong bytes: only a restart can fix them
  // ignore_range makes the server answer the whole body despite the Range; the task must then drop
  // the 100 wrong bytes and write from byte 0, so the first event reports 0 and resumed is false.
  serve_courseware(server, c, {.ignore_range = true});
  Json answer = outcome(rig.download(c.request));
  EXPECT_EQ(answer["resumed"], false);
  EXPECT_EQ(requests()[0].header("Range"), "bytes=100-");
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
  EXPECT_EQ(rig.events.payloads().front()["downloadedBytes"], 0);
}

TEST_F(DownloadTest, RangeAnswerForAnotherOffsetIsNotAppended) {
  Courseware c = Courseware::make(1000);
  write_text(rig.part_path(c.request), c.body.substr(0, 100));
  // The partial file holds bytes 0 to 99 but the 206 claims to start at 50; appending would repeat
  // bytes 50 to 99, so the attempt fails as interrupted and the 100-byte prefix stays as it was.
  server.answer(
      "GET", c.download_path(),
      {.status = 206, .headers = {{"Content-Range", "bytes 50-999/1000"}}, .body = c.body.substr(50)});
  Result<std::string> result = rig.download(c.request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "课件下载中断，稍后可以继续。");
  EXPECT_TRUE(same_bytes(read_text(rig.part_path(c.request)), c.body.substr(0, 100)));
}

TEST_F(DownloadTest, CompletePartialFileIsVerifiedWithoutNetwork) {
  Courseware c = Courseware::make(3000);
  // The partial file already has all 3000 bytes, so the task goes straight to verifying and
  // commits it with no request; resumed is true because the bytes came from the partial file.
  write_text(rig.part_path(c.request), c.body);
  Json answer = outcome(rig.download(c.request));
  EXPECT_EQ(answer["resumed"], true);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(rig.events.statuses(), (std::vector<std::string>{"verifying", "downloaded"}));
}

TEST_F(DownloadTest, OversizedPartialFileIsDeletedAndNoRangeSent) {
  Courseware c = Courseware::make(3000);
  // 3005 bytes is more than the declared 3000, so the file cannot be a prefix; it is expected to
  // be removed and the body fetched whole without a Range.
  write_text(rig.part_path(c.request), c.body + "extra");
  serve_courseware(server, c, {});
  outcome(rig.download(c.request));
  EXPECT_FALSE(requests()[0].has_header("Range"));
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
}

TEST_F(DownloadTest, StatusFailuresKeepThePartialFileAndEmitNothing) {
  Courseware c = Courseware::make(3000);
  struct Case {
    int status;
    std::string failure;
  };
  // Each status maps to its own text; 500 and 302 get the generic text carrying the code, the 302
  // here having no Location to follow.
  std::vector<Case> cases{{401, "教室身份已失效，请使用恢复码重新绑定本机。"},
                          {404, "课件已被撤回或不属于当前班级。"},
                          {416, "下载断点已失效，请删除任务后重试。"},
                          {500, "课件服务器返回错误（HTTP 500）。"},
                          {302, "课件服务器返回错误（HTTP 302）。"}};
  write_text(rig.part_path(c.request), c.body.substr(0, 100));
  // Read by the handler on the server's thread and changed only between downloads, while no
  // request is in flight.
  int current = 0;
  server.on("GET", c.download_path(), [&](const httplib::Request& req, httplib::Response& res) {
    // Clearing the parsed ranges keeps the server library from cutting the content or replacing
    // the status on its own, so the status set below reaches the client unchanged.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.status = current;
    res.set_content("nope", "text/plain");
  });
  for (const Case& test : cases) {
    SCOPED_TRACE(test.status);
    current = test.status;
    // Taken per round because the server's count grows across all five downloads.
    std::size_t before = server.request_count();
    Result<std::string> result = rig.download(c.request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), test.failure);
    // A failed status must not touch the prefix, so each round starts from the same 100 bytes and
    // sends the same Range.
    EXPECT_TRUE(same_bytes(read_text(rig.part_path(c.request)), c.body.substr(0, 100)));
    // Every attempt asks for the same range again.
    ASSERT_EQ(server.request_count(), before + 1);
    EXPECT_EQ(requests().back().header("Range"), "bytes=100-");
  }
  // All five failures happen before any body byte, and none of them sends a progress event, not
  // even the first one.
  EXPECT_TRUE(rig.events.statuses().empty());
}

TEST_F(DownloadTest, NoServerMeansConnectFailure) {
  Courseware c = Courseware::make(3000);
  // A separate rig whose origin is a local port from refused_port, so the connection itself fails
  // and the attempt answers the connect text.
  DownloadRig offline("https://127.0.0.1:" + std::to_string(vellora::test::refused_port()));
  Result<std::string> result = offline.download(c.request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法连接课件服务器，网络恢复后可以继续下载。");
}

TEST_F(DownloadTest, BodyCutMidwayKeepsWhatArrivedAndResumes) {
  Courseware c = Courseware::make(100000);
  // Atomic because the handler runs on a server thread.
  std::atomic<int> attempt{0};
  server.on("GET", c.download_path(), [&](const httplib::Request& req, httplib::Response& res) {
    const_cast<httplib::Request&>(req).ranges.clear();
    // The first answer declares 100000 bytes but delivers 40000: the provider writes 20000 bytes
    // at offsets 0 and 20000, then returns false at 40000, which ends the connection short.
    if (attempt++ == 0) {
      res.status = 200;
      res.set_content_provider(c.body.size(), "application/octet-stream",
                               [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 40000) return false;
                                 return sink.write(c.body.data() + offset, 20000);
                               });
      return;
    }
    // The second attempt must continue right after the 40000 bytes that were kept, and gets the
    // rest as a 206.
    EXPECT_EQ(req.get_header_value("Range"), "bytes=40000-");
    res.status = 206;
    res.set_header("Content-Range", "bytes 40000-99999/100000");
    res.set_content(c.body.substr(40000), "application/octet-stream");
  });
  Result<std::string> first = rig.download(c.request);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "课件下载中断，稍后可以继续。");
  EXPECT_TRUE(same_bytes(read_text(rig.part_path(c.request)), c.body.substr(0, 40000)));
  Json answer = outcome(rig.download(c.request));
  EXPECT_EQ(answer["resumed"], true);
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
}

TEST_F(DownloadTest, BodyLongerThanSizeDeletesThePartialFile) {
  Courseware c = Courseware::make(3000);
  // One byte over the declared 3000: a body that is too long is not a usable prefix, so neither
  // the partial nor the final file may remain.
  serve_courseware(server, c, {.body = c.body + "x"});
  Result<std::string> result = rig.download(c.request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "服务器返回的课件大小不正确。");
  EXPECT_FALSE(fs::exists(rig.part_path(c.request)));
  EXPECT_FALSE(fs::exists(rig.final_path(c.request)));
}

TEST_F(DownloadTest, BodyShorterThanSizeIsIncompleteAndKept) {
  Courseware c = Courseware::make(3000);
  // One byte short: the 2999 bytes are a valid prefix and stay for the next attempt.
  serve_courseware(server, c, {.body = c.body.substr(0, 2999)});
  Result<std::string> result = rig.download(c.request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "课件下载不完整，请重试。");
  EXPECT_TRUE(same_bytes(read_text(rig.part_path(c.request)), c.body.substr(0, 2999)));
}

TEST_F(DownloadTest, WrongDigestCommitsNothingAndKeepsTheOldVersion) {
  // A second courseware with its own publication and version ids, cached first (its intact final
  // file is reused without a request) so the index has an entry to compare against.
  Courseware old_version =
      Courseware::make(2000, "11111111-2222-4333-8444-555555555555", "00000000-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  write_text(rig.final_path(old_version.request), old_version.body);
  outcome(rig.download(old_version.request));
  std::string index_before = index_text();

  Courseware c = Courseware::make(3000);
  std::string tampered = c.body;
  // Changing the last byte keeps the size right, so the failure is found only when the digest is
  // checked after the whole body arrived; the last event is verifying, with no downloaded after
  // it.
  tampered[2999] ^= 0x40;
  serve_courseware(server, c, {.body = tampered});
  rig.events.clear();
  Result<std::string> result = rig.download(c.request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "课件校验失败，已删除不完整文件，请重新下载。");
  EXPECT_FALSE(fs::exists(rig.part_path(c.request)));
  EXPECT_FALSE(fs::exists(rig.final_path(c.request)));
  EXPECT_EQ(index_text(), index_before);
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(old_version.request)), old_version.body));
  EXPECT_EQ(rig.events.statuses().back(), "verifying");
}

// Whether a descriptor is open on a download's partial file.
bool is_partial_file(int fd) {
  // The error_code overload turns a failed lookup into an empty path, which does not end with
  // .part, so an unknown descriptor counts as not partial.
  std::error_code unnamed;
  // On Linux each entry of /proc/self/fd is a link to the file its descriptor was opened on.
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), unnamed).string().ends_with(".part");
}

// A courseware of its own for each case of a table: each has its own download path on the server.
Courseware case_courseware(std::size_t size, int round) {
  char publication[40];
  // Round 3 gives "00000003-2222-4333-8444-555555555555": 36 characters plus the terminator fit in
  // 40.
  std::snprintf(publication, sizeof publication, "%08x-2222-4333-8444-555555555555", round);
  return Courseware::make(size, publication);
}

// Whether files in `folder` can be opened for writing past the page cache.
bool takes_direct_writes(const fs::path& folder) {
  fs::path probe = folder / "direct-probe";
  // O_DIRECT asks the kernel to bypass the page cache; a file system that does not support it
  // refuses the open, which reads here as false.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT, 0600);
  if (fd < 0) return false;
  ::close(fd);
  // The probe is removed so it does not stay in the home folder next to the cache files.
  fs::remove(probe);
  return true;
}

// Records the writes into a download's partial file: how many bytes each wrote, at which offset, and whether
// the descriptor bypassed the page cache at the time. A case may refuse direct writes at either step.
struct WriteLog {
  // One successful write into the partial file.
  struct Write {
    std::size_t size;
    // The file's size just before the write, which is where an appending write lands.
    off_t offset;
    // Whether O_DIRECT was set on the descriptor when the write was made.
    bool direct;
  };
  // Writes may come from the download's writing thread, so the log and the counter are both
  // changed under this lock.
  std::mutex mutex;
  std::vector<Write> writes;
  // How many times turning direct mode on was asked, counted even when refused.
  int direct_asked = 0;

  FileOps ops(bool refuse_mode, bool refuse_write) {
    FileOps ops = system_file_ops();
    // Turning direct mode off is passed straight through; only a request to turn it on is counted
    // and, with refuse_mode, answered with EINVAL.
    ops.set_direct = [this, refuse_mode](int fd, bool on) {
      if (on) {
        std::lock_guard<std::mutex> lock(mutex);
        ++direct_asked;
        // The comma expression sets errno first and then yields -1, the failure a system call
        // would return.
        if (refuse_mode) return errno = EINVAL, -1;
      }
      return system_file_ops().set_direct(fd, on);
    };
    ops.write = [this, refuse_write](int fd, const void* data, std::size_t size) -> ssize_t {
      // Writes to other files, such as the index, pass through unrecorded.
      if (!is_partial_file(fd)) return system_file_ops().write(fd, data, size);
      bool direct = (::fcntl(fd, F_GETFL) & O_DIRECT) != 0;
      // With refuse_write the mode was accepted, but each direct write then fails with EINVAL
      // without writing.
      if (direct && refuse_write) return errno = EINVAL, -1;
      struct stat info {};
      ::fstat(fd, &info);
      ssize_t n = system_file_ops().write(fd, data, size);
      std::lock_guard<std::mutex> lock(mutex);
      // Only writes that moved bytes are logged, so a refused or failed call leaves no record.
      if (n > 0) writes.push_back({static_cast<std::size_t>(n), info.st_size, direct});
      return n;
    };
    return ops;
  }
};

TEST_F(DownloadTest, LongBodiesAreWrittenPastThePageCacheInOrderAndVerifiedWhole) {
  // Blocks of the writing thread, uneven chunks, a resumed prefix that ends at an unaligned offset, and a
  // file system that takes no direct writes (refusing the mode, or the write itself).
  const std::size_t size = BodySink::kDirectFrom + BodySink::kBlockBytes / 2 + 12345;
  struct Case {
    std::string name;
    std::size_t present;  // bytes of the partial file before the call
    bool tamper;          // one byte of the last block changed
    bool refuse_mode;
    bool refuse_write;
    std::string failure;
  };
  // Only the tampered case fails; the others must commit the body whether or not direct writes are
  // taken.
  std::vector<Case> cases{
      {"from byte 0", 0, false, false, false, ""},
      {"resumed at an unaligned offset", 3 * BodySink::kAlignment + 777, false, false, false, ""},
      {"tampered", 0, true, false, false, "课件校验失败，已删除不完整文件，请重新下载。"},
      {"direct mode refused", 777, false, true, false, ""},
      {"direct write refused", 0, false, false, true, ""},
  };
  // Where this test's file system takes direct writes at all, the blocks go past the page cache.
  const bool supported = takes_direct_writes(rig.home.root());
  int round = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Courseware c = case_courseware(size, ++round);
    std::string served = c.body;
    // Byte size - 10 lies in the last block, so the mismatch shows only when the whole file is
    // hashed.
    if (test.tamper) served[size - 10] ^= 0x01;
    if (test.present > 0) write_text(rig.part_path(c.request), c.body.substr(0, test.present));
    // Chunks of 700001 bytes, so chunk edges fall at uneven places relative to blocks.
    serve_courseware(server, c, {.body = served, .chunk = 700001});
    WriteLog log;
    FileOps ops = log.ops(test.refuse_mode, test.refuse_write);
    Result<std::string> result = rig.download(c.request, &ops);
    if (test.failure.empty()) {
      Json answer = outcome(result);
      EXPECT_EQ(answer["resumed"], test.present > 0);
      EXPECT_EQ(answer["entry"]["sha256"], c.request.sha256);
      EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), test.failure);
      EXPECT_FALSE(fs::exists(rig.part_path(c.request)));
      EXPECT_FALSE(fs::exists(rig.final_path(c.request)));
    }
    // Each write continued where the file ended; direct ones whole blocks at aligned offsets.
    EXPECT_EQ(log.direct_asked, 1);
    // Offsets are checked starting from the prefix already present, so any gap, overlap or
    // reordered write breaks the chain.
    std::size_t direct = 0, expected_offset = test.present;
    for (const WriteLog::Write& write : log.writes) {
      EXPECT_EQ(static_cast<std::size_t>(write.offset), expected_offset);
      expected_offset += write.size;
      if (!write.direct) continue;
      ++direct;
      EXPECT_EQ(write.size, BodySink::kBlockBytes);
      EXPECT_EQ(write.offset % BodySink::kAlignment, 0);
    }
    // The writes together must end exactly at the body's size.
    EXPECT_EQ(expected_offset, size);
    bool refused = test.refuse_mode || test.refuse_write;
    // Bytes from the prefix's end to the next aligned offset. With present = 3 * kAlignment + 777
    // the remainder is 777 and head is kAlignment - 777; with present 0 the outer modulo turns
    // kAlignment into 0.
    std::size_t head = (BodySink::kAlignment - test.present % BodySink::kAlignment) % BodySink::kAlignment;
    // Whole blocks that fit between that aligned offset and the end; whatever is left after them
    // is written without direct mode.
    std::size_t blocks = (size - test.present - head) / BodySink::kBlockBytes;
    // Blocks go direct only where the probe succeeded and neither the mode nor the write was
    // refused; a refusal must still leave a correct download with no direct writes.
    EXPECT_EQ(direct, supported && !refused ? blocks : 0u);
  }
}

TEST_F(DownloadTest, CommittedCopiesAreReadOnly) {
  // Whichever way a version reaches the cache, its verified file is read-only there, so a presentation
  // program opens it read-only; a read-only copy in the way is still replaced, and a commit whose rename
  // fails leaves its partial file writable for the next attempt.
  struct Case {
    std::string name;
    // nullopt writes no final file; an empty string stands for the courseware's own body.
    std::optional<std::string> final;  // at the final path before the call, read-only
    std::size_t partial = 0;           // bytes of the partial file before the call
    // Permission bits for that final file; 0400 is owner read only.
    mode_t final_mode = 0400;
    bool rename_fails = false;
  };
  const std::size_t size = 5000;
  std::vector<Case> cases{
      {"downloaded from byte 0"},
      {"continued from a partial file", std::nullopt, 1000},
      {"a complete partial file verified", std::nullopt, size},
      {"a damaged read-only copy downloaded again", std::string(size, 'x')},
      {"an intact copy of an earlier version of the program reused", "", 0, 0600},
      {"the rename into place fails", std::nullopt, 0, 0400, true},
  };
  int round = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Courseware c = case_courseware(size, ++round);
    serve_courseware(server, c, {});
    if (test.final) {
      // The case's text, or the real body when the string is empty, written before the mode is set
      // so the write itself is allowed.
      write_text(rig.final_path(c.request), test.final->empty() ? c.body : *test.final);
      fs::permissions(rig.final_path(c.request), static_cast<fs::perms>(test.final_mode));
    }
    if (test.partial > 0) write_text(rig.part_path(c.request), c.body.substr(0, test.partial));
    FileOps ops = system_file_ops();
    if (test.rename_fails) {
      // EXDEV is what a rename across file systems returns; only the rename of the partial file
      // into place fails, other renames pass through.
      ops.rename = [](const std::string& from, const std::string& to) {
        if (from.ends_with(".part")) return errno = EXDEV, -1;
        return system_file_ops().rename(from, to);
      };
      Result<std::string> failed = rig.download(c.request, &ops);
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.error(), "无法保存已下载课件：" + os_error_text(EXDEV));
      // After the failed rename the partial file must still be owner read and write, so the next
      // attempt can reopen it.
      EXPECT_EQ(fs::status(rig.part_path(c.request)).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    // This call uses the plain system operations, so the rename goes through and what the case
    // left is committed.
    outcome(rig.download(c.request));
    EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
    // Whichever path the case took, the committed file ends with owner read as its only
    // permission.
    EXPECT_EQ(fs::status(rig.final_path(c.request)).permissions() & fs::perms::all, fs::perms::owner_read);
    EXPECT_FALSE(fs::exists(rig.part_path(c.request)));
  }
}

// The disk fails under the writing or the syncing thread; the next download continues from what it kept.
// Each body is as long as its failure needs: a third block for the writing thread to fail on, one sync step
// and half a block (which waits for that sync) for the syncing thread.
struct DiskFailure {
  std::string name;
  // Length of the body, chosen per case.
  std::size_t size;
  int write_error;  // once the file holds two blocks
  int sync_error;   // on forcing the partial file to disk
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const DiskFailure& failure, std::ostream* out) { *out << failure.name; }

// Adds the DiskFailure parameter to the plain fixture, so each case gets its own server and rig.
class LongBodyDiskFailureTest : public DownloadTest, public ::testing::WithParamInterface<DiskFailure> {};

TEST_P(LongBodyDiskFailureTest, KeepsAPrefixThatResumes) {
  const DiskFailure& test = GetParam();
  Courseware c = Courseware::make(test.size);
  // Chunks of 1 << 20, that is 1048576 bytes.
  serve_courseware(server, c, {.chunk = 1 << 20});
  FileOps ops = system_file_ops();
  ops.write = [&](int fd, const void* data, std::size_t bytes) -> ssize_t {
    struct stat info {};
    ::fstat(fd, &info);
    // The size is read before the write, so the first write to fail is one starting at exactly two
    // whole blocks; all before it reached the file.
    if (test.write_error && is_partial_file(fd) &&
        static_cast<std::size_t>(info.st_size) >= 2 * BodySink::kBlockBytes)
      return errno = test.write_error, -1;
    return system_file_ops().write(fd, data, bytes);
  };
  ops.fsync = [&](int fd) {
    // Only syncs of the partial file fail, so other files such as the index are unaffected.
    if (test.sync_error && is_partial_file(fd)) return errno = test.sync_error, -1;
    return system_file_ops().fsync(fd);
  };
  Result<std::string> failed = rig.download(c.request, &ops);
  ASSERT_FALSE(failed.ok());
  // One of the two errors is zero in each case, so the OR gives the other: ENOSPC | 0 is ENOSPC.
  EXPECT_EQ(failed.error(), "无法写入本机课件缓存：" + os_error_text(test.write_error | test.sync_error));
  std::string kept = read_text(rig.part_path(c.request));
  if (test.write_error) {
    // The failing write started at exactly two blocks, so exactly two blocks stay.
    EXPECT_EQ(kept.size(), 2 * BodySink::kBlockBytes);
  }
  // In both cases at least two blocks and less than the whole body stay, and they are a true
  // prefix, so the next call can ask for the rest by Range.
  EXPECT_GE(kept.size(), 2 * BodySink::kBlockBytes);
  EXPECT_LT(kept.size(), c.body.size());
  EXPECT_TRUE(same_bytes(kept, c.body.substr(0, kept.size())));

  Json resumed = outcome(rig.download(c.request));
  EXPECT_EQ(resumed["resumed"], true);
  EXPECT_EQ(requests().back().header("Range"), "bytes=" + std::to_string(kept.size()) + "-");
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
}

// The last argument names each instance after its case, such as the_disk_fills_up.
INSTANTIATE_TEST_SUITE_P(
    Failures, LongBodyDiskFailureTest,
    ::testing::Values(
        DiskFailure{"the_disk_fills_up", BodySink::kDirectFrom + BodySink::kBlockBytes, ENOSPC, 0},
        DiskFailure{"forcing_it_to_disk_fails", BodySink::kSyncStep + BodySink::kBlockBytes / 2, 0, EIO}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloadTest, PauseInALongBodyKeepsEveryByteReceived) {
  // Paused inside a block: the bytes still gathered for the writing thread reach the file before "paused".
  Courseware c = Courseware::make(BodySink::kDirectFrom + 3 * BodySink::kBlockBytes);
  // 300007 bytes into the third block: with 100003-byte chunks the pause is asked part way through
  // a block.
  const std::size_t pause_at = BodySink::kBlockBytes * 2 + 300007;
  std::atomic<bool> asked{false};
  serve_courseware(server, c,
                   {.chunk = 100003, .before_chunk = [&](std::size_t offset) {
                      // exchange lets only the first chunk past the offset ask the pause, although
                      // later chunks pass it too.
                      if (offset >= pause_at && !asked.exchange(true)) {
                        EXPECT_TRUE(pause_courseware_download(*rig.state, c.request.publication_id).ok());
                      }
                      return true;
                    }});
  Json paused = outcome(rig.download(c.request));
  EXPECT_EQ(paused["paused"], true);
  std::uint64_t reported = rig.events.payloads().back()["downloadedBytes"];
  std::string kept = read_text(rig.part_path(c.request));
  // The last event's downloadedBytes must equal what the file holds, so the bytes gathered but not
  // yet written reached the file before the paused event.
  EXPECT_EQ(kept.size(), reported);
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), c.body.size());
  EXPECT_TRUE(same_bytes(kept, c.body.substr(0, kept.size())));

  // Resume is asked before the next call, which then continues from the kept prefix.
  ASSERT_TRUE(resume_courseware_download(*rig.state, c.request.publication_id).ok());
  Json resumed = outcome(rig.download(c.request));
  EXPECT_EQ(resumed["resumed"], true);
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
}

// Serves `first` to the first request and the courseware itself (honouring an open range) afterwards.
void serve_then_heal(TlsServer& server, const Courseware& c, std::string first) {
  // Held by a shared pointer because the handler, stored in the server, outlives this call; first
  // and c are captured by value for the same reason.
  auto attempt = std::make_shared<std::atomic<int>>(0);
  server.on("GET", c.download_path(),
            [attempt, first, c](const httplib::Request& req, httplib::Response& res) {
              const_cast<httplib::Request&>(req).ranges.clear();
              // Only the first request gets first, as a plain answer with no range handling.
              if ((*attempt)++ == 0) {
                res.set_content(first, "application/octet-stream");
                return;
              }
              std::string range = req.get_header_value("Range");
              // substr(6) skips "bytes=" and stoull stops at the dash, so "bytes=2999-" gives
              // 2999.
              std::size_t start = range.empty() ? 0 : std::stoull(range.substr(6));
              res.status = range.empty() ? 200 : 206;
              if (!range.empty()) {
                // For start 2999 and a 3000-byte body the header reads "bytes 2999-2999/3000".
                res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(c.body.size() - 1) + "/" +
                                                    std::to_string(c.body.size()));
              }
              res.set_content(c.body.substr(start), "application/octet-stream");
            });
}

TEST_F(DownloadTest, TamperedBodyIsDeletedAndTheNextDownloadStartsAtZero) {
  Courseware c = Courseware::make(3000);
  std::string tampered = c.body;
  tampered[0] ^= 1;
  serve_then_heal(server, c, tampered);
  // Byte 0 differs, so verification deletes the file; the second request therefore carries no
  // Range.
  ASSERT_EQ(rig.download(c.request).error(), "课件校验失败，已删除不完整文件，请重新下载。");
  outcome(rig.download(c.request));
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_FALSE(requests()[1].has_header("Range"));
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
}

TEST_F(DownloadTest, ShortBodyIsContinuedNextTime) {
  Courseware c = Courseware::make(3000);
  // The first answer lacks only the last byte, which the second request asks for from 2999.
  serve_then_heal(server, c, c.body.substr(0, 2999));
  ASSERT_EQ(rig.download(c.request).error(), "课件下载不完整，请重试。");
  EXPECT_EQ(outcome(rig.download(c.request))["resumed"], true);
  EXPECT_EQ(requests()[1].header("Range"), "bytes=2999-");
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
}

TEST_F(DownloadTest, AnswerHeadersAreChecked) {
  Courseware c = Courseware::make(3000);
  std::string vid = c.request.version_id.to_string();
  std::string upper_vid = vid;
  for (char& ch : upper_vid) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string upper_sha = c.request.sha256;
  for (char& ch : upper_sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The version header must match exactly, so an uppercased version id is refused, while the
  // digest header is compared without ASCII case, so an uppercased digest is accepted.
  struct Case {
    vellora::test::HeaderList headers;
    std::string failure;  // empty: accepted
  };
  std::vector<Case> cases{
      {{{"x-courseware-version", upper_vid}}, "服务器返回了不同版本的课件，请重新同步课件列表。"},
      {{{"x-courseware-sha256", std::string(64, '0')}}, "服务器课件校验值已经变化，请重新同步课件列表。"},
      {{{"x-courseware-version", vid}, {"x-courseware-sha256", upper_sha}}, ""},
  };
  for (const Case& test : cases) {
    // A fresh server and rig per case, so a file committed by the accepted case or left by a
    // refused one cannot affect the next.
    TlsServer local;
    DownloadRig local_rig(local.origin());
    serve_courseware(local, c, {.headers = test.headers});
    Result<std::string> result = local_rig.download(c.request);
    if (test.failure.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), test.failure);
      // A refused header keeps no body byte.
      EXPECT_FALSE(fs::exists(local_rig.part_path(c.request)));
    }
  }
}

TEST_F(DownloadTest, LongOriginalNameIsKeptCutOnACharacterBoundaryWithItsExtension) {
  std::string long_name;
  // 100000 copies of a character that takes 3 bytes in UTF-8, far past what the entry keeps.
  for (int i = 0; i < 100000; ++i) long_name += "课";
  Courseware c = Courseware::make(3000, "11111111-2222-4333-8444-555555555555",
                                  "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", long_name + ".PPTX");
  serve_courseware(server, c, {});
  Json answer = outcome(rig.download(c.request));
  std::string kept;
  // 295 characters plus the 5 of ".PPTX" make 300; at 3 bytes each the kept name is 890 bytes, and
  // the cut never falls inside a character.
  for (int i = 0; i < 295; ++i) kept += "课";
  kept += ".PPTX";  // 300 characters
  // Compared without printing: a failure would otherwise print the whole name.
  EXPECT_TRUE(same_bytes(answer["entry"]["originalName"].get<std::string>(), kept));
  Json index = *parse_json(index_text());
  EXPECT_TRUE(same_bytes(
      index["entries"][c.request.version_id.to_string()]["originalName"].get<std::string>(), kept));
  // The whole index with that name stays under 4096 bytes.
  EXPECT_LT(index_text().size(), 4096u);
}

TEST_F(DownloadTest, PauseDuringTransferThenResume) {
  Courseware c = Courseware::make(100000);
  serve_courseware(server, c, {.chunk = 10000});
  // The pause is asked for once 30,000 bytes are on disk; the chunk after it is dropped.
  FileOps ops = system_file_ops();
  std::uint64_t written = 0;
  ops.write = [&](int fd, const void* data, std::size_t size) {
    ssize_t n = system_file_ops().write(fd, data, size);
    // The written < 30000 check asks the pause once, on the write that carries the total to 30000
    // or past.
    if (n > 0 && written < 30000 && (written += static_cast<std::uint64_t>(n)) >= 30000) {
      EXPECT_TRUE(pause_courseware_download(*rig.state, c.request.publication_id).ok());
    }
    return n;
  };
  Json paused = outcome(rig.download(c.request, &ops));
  // A paused answer has a null entry and resumed false even though bytes were kept.
  EXPECT_TRUE(paused["entry"].is_null());
  EXPECT_EQ(paused["resumed"], false);
  EXPECT_EQ(paused["paused"], true);
  auto payloads = rig.events.payloads();
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back()["status"], "paused");
  std::uint64_t kept = payloads.back()["downloadedBytes"];
  // Everything written before the pause took effect is both in the file and in the reported count.
  EXPECT_EQ(kept, written);
  EXPECT_LT(kept, 100000u);
  EXPECT_TRUE(same_bytes(read_text(rig.part_path(c.request)), c.body.substr(0, kept)));

  ASSERT_TRUE(resume_courseware_download(*rig.state, c.request.publication_id).ok());
  rig.events.clear();
  Json resumed = outcome(rig.download(c.request));
  EXPECT_EQ(resumed["resumed"], true);
  EXPECT_EQ(requests().back().header("Range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
  EXPECT_EQ(rig.events.statuses().back(), "downloaded");
}

TEST_F(DownloadTest, PauseTakesEffectOnAStalledStream) {
  Courseware c = Courseware::make(50000);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks before every chunk after the first until released, leaving the connection open but
  // silent.
  serve_courseware(server, c, {.chunk = 10000, .before_chunk = [released](std::size_t offset) {
                                 if (offset == 0) return true;
                                 // The connection goes quiet after the first chunk.
                                 return released.wait_for(kDeadline) == std::future_status::ready;
                               }});
  auto running = std::async(std::launch::async, [&] { return rig.download(c.request); });
  // Waits until the first 10000 bytes were reported, so the pause is asked while the stream is
  // stalled.
  ASSERT_TRUE(rig.events.wait_for([](const Json& p) { return p["downloadedBytes"] == 10000; }, kDeadline));
  ASSERT_TRUE(pause_courseware_download(*rig.state, c.request.publication_id).ok());
  bool answered = running.wait_for(kDeadline) == std::future_status::ready;
  // Released before the assertion, so the server thread is freed even when the download did not
  // answer in time.
  release.set_value();
  ASSERT_TRUE(answered);
  Json paused = outcome(running.get());
  EXPECT_EQ(paused["paused"], true);
  EXPECT_EQ(rig.events.payloads().back()["status"], "paused");
  EXPECT_EQ(rig.events.payloads().back()["downloadedBytes"], 10000);
  EXPECT_TRUE(same_bytes(read_text(rig.part_path(c.request)), c.body.substr(0, 10000)));
  // The request was taken: nothing is left to pause the next download.
  EXPECT_EQ(outcome(rig.download(c.request))["resumed"], true);
}

TEST_F(DownloadTest, BodyThatStopsComingFailsAsBrokenOffAndResumesFromWhatArrived) {
  // The service sends the head and a first chunk, then nothing: the attempt gives its slot up once no byte
  // came for the bound, keeping what arrived for the next attempt.
  rig.state = make_download_state({server.origin(), vellora::test::test_ca().ca_cert_file, 0, 1500});
  Courseware c = Courseware::make(50000);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  serve_courseware(server, c, {.chunk = 10000, .before_chunk = [released](std::size_t offset) {
                                 if (offset == 0) return true;
                                 return released.wait_for(kDeadline) == std::future_status::ready;
                               }});
  auto running = std::async(std::launch::async, [&] { return rig.download(c.request); });
  bool answered = running.wait_for(kDeadline) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered) << "the stalled body held its slot";
  Result<std::string> failed = running.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "课件下载中断，稍后可以继续。");
  std::string kept = read_text(rig.part_path(c.request));
  // At most the 10000 bytes sent may be kept, and what is kept must be a prefix.
  EXPECT_LE(kept.size(), 10000u);
  EXPECT_TRUE(same_bytes(kept, c.body.substr(0, kept.size())));
  // Registering the same pair succeeds only once the stalled attempt has released it; the
  // registration is dropped at once so the next download can take it.
  auto again = register_active_download(*rig.state, c.request.publication_id, c.request.version_id);
  ASSERT_TRUE(again.ok());
  again->reset();

  Json resumed = outcome(rig.download(c.request));
  // If nothing reached the file the next download starts at 0 and is not a resume.
  EXPECT_EQ(resumed["resumed"], !kept.empty());
  if (!kept.empty()) {
    EXPECT_EQ(requests().back().header("Range"), "bytes=" + std::to_string(kept.size()) + "-");
  }
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
}

TEST_F(DownloadTest, PauseWhoseLastFlushFailsAnswersThePauseText) {
  // Paused in a long body: the bytes still gathered for the writing thread cannot be written. In a long
  // body only that flush writes on the download's own thread; the writing thread's blocks succeed. The
  // chunks never end on a block boundary, so there is always something gathered.
  Courseware c = Courseware::make(BodySink::kDirectFrom + BodySink::kBlockBytes);
  const std::size_t pause_at = BodySink::kBlockBytes + 300007;
  // rig.download runs on this thread, so a write made on it rather than on the writing thread is
  // the final flush after the pause.
  const std::thread::id downloading = std::this_thread::get_id();
  std::atomic<bool> asked{false};
  serve_courseware(server, c,
                   {.chunk = 100003, .before_chunk = [&](std::size_t offset) {
                      if (offset >= pause_at && !asked.exchange(true)) {
                        EXPECT_TRUE(pause_courseware_download(*rig.state, c.request.publication_id).ok());
                      }
                      return true;
                    }});
  FileOps ops = system_file_ops();
  ops.write = [&](int fd, const void* data, std::size_t bytes) -> ssize_t {
    // Fails only once the pause was asked, only on this thread and only for the partial file.
    if (asked && std::this_thread::get_id() == downloading && is_partial_file(fd)) return errno = EIO, -1;
    return system_file_ops().write(fd, data, bytes);
  };
  Result<std::string> failed = rig.download(c.request, &ops);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "无法暂停课件下载：" + os_error_text(EIO));
  // The flush failed, so no paused event may claim the bytes were kept.
  EXPECT_NE(rig.events.statuses().back(), "paused");
  std::string kept = read_text(rig.part_path(c.request));
  EXPECT_LT(kept.size(), c.body.size());
  EXPECT_TRUE(same_bytes(kept, c.body.substr(0, kept.size())));
}

// A service that takes the request and never starts its answer: the attempt must neither hold its slot
// until the total time-out nor ignore a pause.
class SilentServiceTest : public ::testing::Test {
 protected:
  // A script of one step: wait ten minutes, far beyond kDeadline.
  std::unique_ptr<vellora::test::ScriptedTlsServer> server =
      std::make_unique<vellora::test::ScriptedTlsServer>(
          std::vector<vellora::test::ScriptStep>{vellora::test::ScriptStep::wait(std::chrono::minutes(10))});
  DownloadRig rig{server->origin()};
  Courseware c = Courseware::make(3000);

  // The download's answer, or nullopt when it did not come within the deadline; the server is then closed
  // so that the attempt ends and the test does not hang.
  std::optional<Result<std::string>> download_within_deadline(const std::function<void()>& meanwhile) {
    auto running = std::async(std::launch::async, [&] { return rig.download(c.request); });
    meanwhile();
    // On timeout, resetting the server closes its connection so the download ends and can be
    // waited for; the future from std::async would otherwise block in its destructor.
    if (running.wait_for(kDeadline) != std::future_status::ready) {
      server.reset();
      running.wait();
      return std::nullopt;
    }
    return running.get();
  }
};

TEST_F(SilentServiceTest, PauseIsTakenBeforeTheAnswerHead) {
  write_text(rig.part_path(c.request), c.body.substr(0, 100));
  auto answer = download_within_deadline([&] {
    // Waiting for the request first makes sure the pause arrives while the head is awaited, not
    // before the download started.
    ASSERT_TRUE(server->wait_for_requests(1, kDeadline));
    ASSERT_TRUE(pause_courseware_download(*rig.state, c.request.publication_id).ok());
  });
  ASSERT_TRUE(answer) << "the pause was not taken while the answer's head was awaited";
  ASSERT_TRUE(answer->ok()) << answer->error();
  // Paused before any answer byte: null entry, not resumed, the 100-byte prefix untouched.
  EXPECT_EQ(**answer, R"({"entry":null,"resumed":false,"paused":true})");
  EXPECT_EQ(rig.events.statuses(), (std::vector<std::string>{"downloading", "paused"}));
  EXPECT_EQ(rig.events.payloads().back()["downloadedBytes"], 100);
  EXPECT_EQ(read_text(rig.part_path(c.request)), c.body.substr(0, 100));
  // The pause was consumed by this download, so none is left pending.
  Result<bool> pending = take_pause_request(*rig.state, c.request.publication_id);
  ASSERT_TRUE(pending.ok());
  EXPECT_FALSE(*pending);
}

TEST_F(SilentServiceTest, AnswerHeadThatNeverComesFailsAsUnreachableAndFreesTheSlot) {
  // With 1500 in the third place the attempt is expected to give up on the head in time, against
  // the server's ten-minute silence.
  rig.state = make_download_state({server->origin(), vellora::test::test_ca().ca_cert_file, 1500});
  write_text(rig.part_path(c.request), c.body.substr(0, 100));
  auto answer = download_within_deadline([] {});
  ASSERT_TRUE(answer) << "the attempt waited for the answer's head without bound";
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "无法连接课件服务器，网络恢复后可以继续下载。");
  // The connect failure comes before any event is sent.
  EXPECT_TRUE(rig.events.statuses().empty());
  EXPECT_EQ(read_text(rig.part_path(c.request)), c.body.substr(0, 100));
  // The pair is free again: the next attempt is not refused as already running.
  auto again = register_active_download(*rig.state, c.request.publication_id, c.request.version_id);
  EXPECT_TRUE(again.ok());
}

TEST_F(DownloadTest, PauseAskedWhileIdlePausesTheNextDownloadAtItsFirstChunk) {
  Courseware c = Courseware::make(3000);
  serve_courseware(server, c, {});
  // Asked while no download runs, so it waits for the next one.
  ASSERT_TRUE(pause_courseware_download(*rig.state, c.request.publication_id).ok());
  ASSERT_TRUE(pause_courseware_download(*rig.state, c.request.publication_id).ok());  // twice is once
  Json paused = outcome(rig.download(c.request));
  EXPECT_EQ(paused["paused"], true);
  EXPECT_EQ(rig.events.statuses(), (std::vector<std::string>{"downloading", "paused"}));
  // The pause is taken at the first chunk before anything is written, leaving an empty partial
  // file.
  EXPECT_EQ(rig.events.payloads().back()["downloadedBytes"], 0);
  EXPECT_EQ(read_text(rig.part_path(c.request)), "");
  // The request was consumed: the next download runs to the end.
  Json done = outcome(rig.download(c.request));
  EXPECT_EQ(done["paused"], false);
}

TEST_F(DownloadTest, ResumeClearsAPendingPause) {
  Courseware c = Courseware::make(3000);
  serve_courseware(server, c, {});
  // Resume removes the pause asked while idle, so the download runs to the end.
  ASSERT_TRUE(pause_courseware_download(*rig.state, c.request.publication_id).ok());
  ASSERT_TRUE(resume_courseware_download(*rig.state, c.request.publication_id).ok());
  ASSERT_TRUE(resume_courseware_download(*rig.state, c.request.publication_id).ok());  // nothing there: fine
  EXPECT_EQ(outcome(rig.download(c.request))["paused"], false);
}

TEST_F(DownloadTest, PauseAtTheEndOfTheBodyLeavesACompletePartialFile) {
  Courseware c = Courseware::make(3000);
  serve_courseware(server, c, {});
  // The pause arrives right after the last byte was written.
  FileOps ops = system_file_ops();
  std::uint64_t written = 0;
  ops.write = [&](int fd, const void* data, std::size_t size) {
    ssize_t n = system_file_ops().write(fd, data, size);
    // The pause is asked on the write that brings the total to exactly 3000.
    if (n > 0 && (written += static_cast<std::uint64_t>(n)) == c.body.size()) {
      EXPECT_TRUE(pause_courseware_download(*rig.state, c.request.publication_id).ok());
    }
    return n;
  };
  Json paused = outcome(rig.download(c.request, &ops));
  EXPECT_EQ(paused["paused"], true);
  EXPECT_EQ(rig.events.payloads().back()["downloadedBytes"], 3000);
  Json done = outcome(rig.download(c.request));
  // The next call finds a complete partial file and verifies it with no request, so the server
  // still counts one.
  EXPECT_EQ(done["resumed"], true);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(DownloadTest, SamePairTwiceAtOnceIsRefused) {
  Courseware c = Courseware::make(30000);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> first_call{true};
  // Only the first download's first chunk blocks, holding the pair active until released; started
  // tells the test the first call is in progress.
  serve_courseware(server, c, {.before_chunk = [&](std::size_t offset) {
                     if (offset == 0 && first_call.exchange(false)) {
                       started.set_value();
                       return released.wait_for(kDeadline) == std::future_status::ready;
                     }
                     return true;
                   }});
  auto first = std::async(std::launch::async, [&] { return rig.download(c.request); });
  ASSERT_EQ(started.get_future().wait_for(kDeadline), std::future_status::ready);

  // Same publication and version while the first is held: refused with the already-running text.
  Result<std::string> second = rig.download(c.request);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "该课件正在下载，请等待当前任务完成。");
  // Another version of the same publication may run meanwhile.
  Courseware other =
      Courseware::make(10, "11111111-2222-4333-8444-555555555555", "bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  // Put in the cache so this download needs no request while the server is held.
  write_text(rig.final_path(other.request), other.body);
  EXPECT_TRUE(rig.download(other.request).ok());

  release.set_value();
  ASSERT_EQ(first.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(first.get().ok());
  // The pair is free again once the first completed.
  EXPECT_TRUE(rig.download(c.request).ok());
}

TEST_F(DownloadTest, ProgressEventsAreThrottled) {
  Courseware c = Courseware::make(120000);
  // 12 chunks of 10000 bytes with a 100 ms sleep before each after the first, so the transfer
  // lasts about 1.1 s.
  serve_courseware(server, c, {.chunk = 10000, .before_chunk = [](std::size_t offset) {
                                 if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                 return true;
                               }});
  auto started = std::chrono::steady_clock::now();
  outcome(rig.download(c.request));
  auto elapsed = std::chrono::steady_clock::now() - started;

  auto payloads = rig.events.payloads();
  auto times = rig.events.times();
  std::vector<std::size_t> downloading;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (payloads[i]["status"] == "downloading") downloading.push_back(i);
  }
  ASSERT_GE(downloading.size(), 3u);
  EXPECT_EQ(payloads[downloading.front()]["downloadedBytes"], 0);
  EXPECT_EQ(payloads[downloading.back()]["downloadedBytes"], 120000);
  EXPECT_EQ(payloads[downloading.back()]["progress"], 100);
  // Between the start event, the first chunk's event and the final one, at most one per 350 ms.
  for (std::size_t k = 2; k + 1 < downloading.size(); ++k) {
    // The recorder's clock runs a little after the task's, hence the slack.
    EXPECT_GE(times[downloading[k]] - times[downloading[k - 1]], std::chrono::milliseconds(300)) << k;
  }
  // Three fixed events plus one per 350 ms: an elapsed 1.2 s allows 3 + 3 = 6 downloading events,
  // the division cutting the fraction.
  auto allowed = 3 + elapsed / std::chrono::milliseconds(350);
  EXPECT_LE(static_cast<long>(downloading.size()), static_cast<long>(allowed));
  // Progress never goes backwards between downloading events.
  for (std::size_t k = 1; k < downloading.size(); ++k) {
    EXPECT_GE(payloads[downloading[k]]["progress"], payloads[downloading[k - 1]]["progress"]);
  }
  EXPECT_EQ(rig.events.statuses().back(), "downloaded");
}

TEST_F(DownloadTest, IndexSaveFailureLeavesTheFileAndTheNextCallRecordsIt) {
  Courseware c = Courseware::make(3000);
  serve_courseware(server, c, {});
  FileOps ops = system_file_ops();
  // Only opening the index's temporary file fails, so the body is committed but the index cannot
  // be saved.
  ops.open = [](const std::string& path, int flags, mode_t mode) {
    if (path.ends_with("index.json.tmp")) return errno = ENOSPC, -1;
    return system_file_ops().open(path, flags, mode);
  };
  Result<std::string> failed = rig.download(c.request, &ops);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "无法保存本机课件索引：" + os_error_text(ENOSPC));
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
  // Without a saved index no downloaded event is sent.
  EXPECT_NE(rig.events.statuses().back(), "downloaded");

  rig.events.clear();
  // The next call finds the intact final file, records it in the index without a request and sends
  // only downloaded.
  Json answer = outcome(rig.download(c.request));
  EXPECT_EQ(answer["resumed"], false);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(rig.events.statuses(), std::vector<std::string>{"downloaded"});
  EXPECT_NE(index_text().find(c.request.version_id.to_string()), std::string::npos);
}

TEST_F(DownloadTest, OlderFinalCopyIsReplacedWithOneEntry) {
  Courseware c = Courseware::make(3000);
  // A stale final copy and a complete partial file: the partial file is verified and takes its
  // place.
  write_text(rig.final_path(c.request), "old copy");
  write_text(rig.part_path(c.request), c.body);
  outcome(rig.download(c.request));
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
  Result<std::string> listed = list_courseware_cache(rig.home.location());
  ASSERT_TRUE(listed.ok());
  // The listing holds one entry, not one per copy.
  EXPECT_EQ(parse_json(*listed)->size(), 1u);
}

TEST_F(DownloadTest, RedirectOnTheSameOriginIsFollowed) {
  Courseware c = Courseware::make(3000);
  // A relative Location on the same server.
  server.on("GET", c.download_path(), [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/files/moved.pptx");
  });
  server.on("GET", "/files/moved.pptx", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(c.body, "application/octet-stream");
  });
  outcome(rig.download(c.request));
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(requests()[1].target, "/files/moved.pptx");
  // The bearer token is sent again on the redirected request.
  EXPECT_EQ(requests()[1].header("Authorization"), "Bearer " + device_token());
  EXPECT_TRUE(same_bytes(read_text(rig.final_path(c.request)), c.body));
}

TEST_F(DownloadTest, NoDeviceTokenIsRefused) {
  Courseware c = Courseware::make(3000);
  // Credentials without a token: refused before any request.
  rig.credentials = credentials_with_token(false);
  Result<std::string> result = rig.download(c.request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "本机没有有效的教室身份，请先创建或恢复班级。");
}

TEST_F(DownloadTest, FailedClientBuildIsNotKept) {
  Courseware c = Courseware::make(3000);
  serve_courseware(server, c, {});
  // Kept so the replacement can hand later builds to the real factory.
  HttpClientFactory real = rig.state->client_factory;
  int builds = 0;
  rig.state->client_factory = [&](HttpClientConfig config) -> Result<std::shared_ptr<HttpClient>> {
    // Each build must ask for 20000 ms to connect, 1800000 ms (30 minutes) in total, no User-Agent
    // and up to 10 redirects.
    EXPECT_EQ(config.connect_timeout_ms, 20000);
    EXPECT_EQ(config.total_timeout_ms, 1800000);
    EXPECT_EQ(config.user_agent, "");
    EXPECT_TRUE(config.follow_redirects);
    EXPECT_EQ(config.max_redirects, 10);
    // Only the first build fails; a failed build is not kept, so the next call builds again.
    if (builds++ == 0) return fail("no");
    return real(std::move(config));
  };
  Result<std::string> first = rig.download(c.request);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "无法初始化课件下载器。");
  EXPECT_TRUE(rig.download(c.request).ok());
  // A 1-byte prefix and no final copy make the third call need the network again, so it would
  // build a client if none were kept.
  write_text(rig.part_path(c.request), c.body.substr(0, 1));
  fs::remove(rig.final_path(c.request));
  EXPECT_TRUE(rig.download(c.request).ok());
  EXPECT_EQ(builds, 2);  // kept after the first success
}

TEST_F(DownloadTest, PoisonedSetsAnswerTheirText) {
  Courseware c = Courseware::make(3000);
  // Locks, then throws while the guard is held, so the guard is released during unwinding; the
  // test expects the mutex to count as poisoned from then on.
  auto poison = [](PoisonableMutex& mutex) {
    try {
      auto guard = mutex.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  };
  // Poisons the pause set only; pause, resume and download all answer the state text.
  poison(rig.state->pauses.mutex);
  EXPECT_EQ(pause_courseware_download(*rig.state, c.request.publication_id).error(),
            "下载任务状态暂时不可用。");
  EXPECT_EQ(resume_courseware_download(*rig.state, c.request.publication_id).error(),
            "下载任务状态暂时不可用。");
  serve_courseware(server, c, {});
  Result<std::string> paused_state = rig.download(c.request);
  ASSERT_FALSE(paused_state.ok());
  EXPECT_EQ(paused_state.error(), "下载任务状态暂时不可用。");

  // Now the active set too, with the pause set still poisoned.
  poison(rig.state->active.mutex);
  Result<std::string> active_state = rig.download(c.request);
  ASSERT_FALSE(active_state.ok());
  EXPECT_EQ(active_state.error(), "下载任务状态暂时不可用。");
}

TEST(DownloadRules, RequestValidation) {
  Courseware c = Courseware::make(1);
  struct Case {
    std::uint64_t size;
    std::string sha256;
    std::string name;
    std::string result;  // the kind, or the failure
  };
  // 64 lowercase hex characters.
  std::string good = std::string(64, 'a');
  // 0 and 2147483649 (2^31 + 1) are refused while 2147483648 (2^31) passes. The digest must be 64
  // hex characters of either case. The kind comes from the extension after the last / or \, in any
  // case, with a non-empty stem: "a.ppt\b.pptx" is pptx and "a.pptx\c" has none.
  std::vector<Case> cases{
      {0, good, "a.pptx", "课件文件大小不正确。"},
      {2147483649ULL, good, "a.pptx", "课件文件大小不正确。"},
      {1, good, "a.pptx", "pptx"},
      {2147483648ULL, good, "a.ppt", "ppt"},
      {1, std::string(63, 'a'), "a.pptx", "课件校验值格式不正确。"},
      {1, std::string(65, 'a'), "a.pptx", "课件校验值格式不正确。"},
      {1, std::string(63, 'a') + "g", "a.pptx", "课件校验值格式不正确。"},
      {1, std::string(64, 'F'), "Lesson.PPTX", "pptx"},
      {1, good, "dir/x.Ppt", "ppt"},
      {1, good, "a.ppt\\b.pptx", "pptx"},
      {1, good, "a.ppt.zip", "服务器返回的课件格式不受支持。"},
      {1, good, ".ppt", "服务器返回的课件格式不受支持。"},
      {1, good, "dir/.pptx", "服务器返回的课件格式不受支持。"},
      {1, good, "lesson", "服务器返回的课件格式不受支持。"},
      {1, good, "a.pptx ", "服务器返回的课件格式不受支持。"},
      {1, good, "a.pptx\\c", "服务器返回的课件格式不受支持。"},
      {0, "x", "lesson", "课件文件大小不正确。"},  // the size rule comes first
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    c.request.size_bytes = test.size;
    c.request.sha256 = test.sha256;
    c.request.original_name = test.name;
    Result<std::string> result = validate_download_request(c.request);
    // An accepted request answers its kind and a refused one its text, so both compare against the
    // same column.
    EXPECT_EQ(result.ok() ? *result : result.error(), test.result);
  }
}

TEST(DownloadRules, ProgressAndHeaderComparison) {
  // A floor percentage: 1 of 3 is 33.33, cut to 33; 2 of 3 gives 66.
  EXPECT_EQ(download_progress(1, 3), 33);
  EXPECT_EQ(download_progress(2, 3), 66);
  EXPECT_EQ(download_progress(3, 3), 100);
  // A zero total gives 0 instead of dividing by it; 9 of 3 is capped at 100.
  EXPECT_EQ(download_progress(5, 0), 0);
  // UINT64_MAX / 2 times 100 does not fit in 64 bits, so it stops at UINT64_MAX, and dividing by
  // the total gives 1, not 50.
  EXPECT_EQ(download_progress(UINT64_MAX / 2, UINT64_MAX), 1);  // the product saturates
  EXPECT_EQ(download_progress(9, 3), 100);

  EXPECT_TRUE(header_equals_ignore_ascii_case("AbC", "aBc"));
  EXPECT_FALSE(header_equals_ignore_ascii_case(std::nullopt, "abc"));
  EXPECT_FALSE(header_equals_ignore_ascii_case("abcd", "abc"));
  // Control and non-ASCII bytes make even identical values unequal.
  EXPECT_FALSE(header_equals_ignore_ascii_case("ab\x01", "ab\x01"));
  EXPECT_FALSE(header_equals_ignore_ascii_case("ab\xc3", "ab\xc3"));
}

TEST(DownloadRules, FileDigestsOverBlockBoundaries) {
  TempHome home;
  // Sizes on and one byte past 262144 bytes, so the digest is checked across that boundary.
  for (std::size_t size : {std::size_t{1}, std::size_t{262144}, std::size_t{262145}}) {
    std::string body(size, '\0');
    // i * 7 cast to char repeats only every 256 bytes, so misplaced data changes the digest.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7);
    fs::path file = home.root() / "f";
    write_text(file, body);
    Result<std::string> digest = hash_file_sha256(system_file_ops(), file.string());
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, sha256_hex(body)) << size;
  }
  Result<std::string> missing = hash_file_sha256(system_file_ops(), (home.root() / "none").string());
  // A missing file answers the read text followed by the system message and errno 2.
  EXPECT_EQ(missing.error(), "无法读取下载文件：No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vellora::download::test

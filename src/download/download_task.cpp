#include "download/download_task.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "download/body_sink.h"
#include "download/download_state.h"
#include "download/texts.h"
#include "platform/ascii.h"
#include "platform/contain_faults.h"
#include "platform/digest.h"
#include "platform/os_error.h"
#include "platform/wipe_on_exit.h"
#include "vellora/config.h"

namespace vellora::download {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kEventInterval = std::chrono::milliseconds(350);
// Once connected, the service has this long to start its answer before the attempt counts as unreachable,
// and once the body has begun, this long for each next byte before the stream counts as broken.
constexpr long kFirstByteWaitMs = 30000;
constexpr long kBodyByteWaitMs = 30000;

constexpr std::string_view kAccept =
    "application/vnd.ms-powerpoint,application/vnd.openxmlformats-officedocument.presentationml.presentation";

struct DownloadOutcome {
  std::optional<CacheEntry> entry;
  bool resumed = false;
  bool paused = false;
};

Result<std::string> outcome_json(const DownloadOutcome& outcome) {
  OrderedJson json = OrderedJson::object();
  json["entry"] = outcome.entry ? cache_entry_json(*outcome.entry) : OrderedJson(nullptr);
  json["resumed"] = outcome.resumed;
  json["paused"] = outcome.paused;
  return dump_json(json);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string status_failure(long status) {
  switch (status) {
    case 401:
      return std::string(texts::kIdentityExpired);
    case 404:
      return std::string(texts::kWithdrawn);
    case 416:
      return std::string(texts::kRangeExpired);
    default:
      return std::string(texts::kServerStatusBefore) + std::to_string(status) +
             std::string(texts::kServerStatusAfter);
  }
}

std::string not_written(int error) { return std::string(texts::kPartialNotWritten) + os_error_text(error); }

std::chrono::milliseconds head_timeout(const DownloadSettings& settings) {
  long ms = settings.head_timeout_ms > 0 ? settings.head_timeout_ms
                                         : config::kDownloadConnectTimeoutMs + kFirstByteWaitMs;
  return std::chrono::milliseconds(ms);
}

std::chrono::milliseconds body_stall_timeout(const DownloadSettings& settings) {
  return std::chrono::milliseconds(settings.body_stall_ms > 0 ? settings.body_stall_ms : kBodyByteWaitMs);
}

std::optional<std::string_view> header_value(const std::vector<HttpHeader>& headers, std::string_view name) {
  const HttpHeader* header = find_header(headers, name);
  if (!header) return std::nullopt;
  return std::string_view(header->value);
}

// One transfer of the body into the partial file: the state the stream handler works on.
class Transfer {
 public:
  Transfer(const DownloadContext& context, const DownloadRequest& request, const CoursewarePaths& paths,
           std::uint64_t offset)
      : context_(context),
        request_(request),
        paths_(paths),
        ops_(file_ops(context.location)),
        offset_(offset) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Result<DownloadOutcome> run(const HttpClient& client, const std::string& token) {
    HttpRequest http;
    http.method = "GET";
    http.url = context_.state->settings.api_origin + "/v1/classroom/publications/" +
               request_.publication_id.to_string() + "/download";
    WipeOnExit wipe_request(http);  // the bearer header, on every way out
    http.headers.push_back({"Authorization", "Bearer " + token});
    http.headers.push_back({"Accept", std::string(kAccept)});
    if (offset_ > 0) {
      http.headers.push_back({"Range", "bytes=" + std::to_string(offset_) + "-"});
      http.headers.push_back({"If-Range", "\"" + request_.sha256 + "\""});
    }
    HttpStreamHandler handler;
    handler.on_headers = [this](long status, const std::vector<HttpHeader>& headers) {
      return on_headers(status, headers);
    };
    handler.on_body = [this](std::string_view chunk) { return on_chunk(chunk); };
    // Between chunks too, so that a pause takes effect on a stalled connection.
    handler.on_poll = [this] { return on_poll(); };
    head_deadline_ = Clock::now() + head_timeout(context_.state->settings);
    HttpResponse response = client.perform(http, &handler);
    // What arrived is kept for a later resume whichever way the transfer ended; a failure to write it is
    // reported below only where the transfer itself succeeded.
    int unwritten = sink_ ? sink_->finish() : 0;

    if (stop_ == Stop::none && response.error != HttpError::none) {
      if (!response.headers_complete || !part_) return fail(texts::kConnectFailed);
      // A pause asked for meanwhile wins over the broken stream.
      check_pause();
      if (stop_ == Stop::none) return fail(texts::kStreamBroken);
    }
    if (stop_ == Stop::none && !part_) return fail(texts::kConnectFailed);
    if (stop_ == Stop::none) check_pause();
    if (stop_ == Stop::failed) return failure_;
    if (stop_ == Stop::paused) return DownloadOutcome{std::nullopt, resumed_, true};

    if (unwritten != 0) return fail(not_written(unwritten));
    const std::string finish_failed(texts::kPartialNotFinished);
    if (ops_.fsync(part_.get()) != 0) return fail(finish_failed + last_os_error_text());
    if (int error = part_.close()) return fail(finish_failed + os_error_text(error));
    std::string digest = sink_->digest_hex();
    Result<CacheEntry> entry = finish_courseware_download(context_, request_, paths_, digest);
    if (!entry) return entry.failure();
    return DownloadOutcome{*entry, resumed_, false};
  }

 private:
  // How the transfer ended early; none while it runs or when the body ended.
  enum class Stop { none, paused, failed };

  bool stop_with(std::string text) {
    stop_ = Stop::failed;
    failure_ = fail(std::move(text));
    return false;
  }

  bool on_headers(long status, const std::vector<HttpHeader>& headers) {
    if (status < 200 || status > 299) return stop_with(status_failure(status));
    resumed_ = offset_ > 0 && status == 206;

    if (auto version = header_value(headers, "x-courseware-version");
        version && *version != request_.version_id.to_string()) {
      return stop_with(std::string(texts::kVersionChanged));
    }
    if (auto digest = header_value(headers, "x-courseware-sha256");
        digest && !header_equals_ignore_ascii_case(digest, request_.sha256)) {
      return stop_with(std::string(texts::kDigestChanged));
    }
    // Append only on proof that the body continues exactly where the partial file ends.
    if (resumed_) {
      auto range = header_value(headers, "content-range");
      std::string expected = "bytes " + std::to_string(offset_) + "-";
      if (!range || range->substr(0, expected.size()) != expected)
        return stop_with(std::string(texts::kStreamBroken));
    }

    int flags = O_WRONLY | O_CREAT | (resumed_ ? O_APPEND : O_TRUNC);
    int fd = ops_.open(paths_.partial, flags, kPartialMode);
    if (fd < 0) return stop_with(std::string(texts::kPartialNotWritten) + last_os_error_text());
    part_ = FileHandle(ops_, fd);

    downloaded_ = 0;
    // The digest covers the whole file: the bytes already present first, read once.
    Sha256 digest;
    if (resumed_) {
      std::uint64_t present = 0;
      if (Status hashed = hash_file_into(ops_, paths_.partial, offset_, digest, present); !hashed) {
        return stop_with(hashed.error());
      }
      if (present != offset_) return stop_with(std::string(texts::kStreamBroken));
      downloaded_ = offset_;
    }
    sink_.emplace(ops_, fd, downloaded_, request_.size_bytes, std::move(digest));
    last_byte_ = Clock::now();
    last_event_ = last_byte_ - std::chrono::seconds(1);
    emit_download_progress(context_, request_, downloaded_, "downloading");
    return true;
  }

  // Consumes a pending pause request: a poisoned set fails the transfer; a pause forces the partial file
  // to disk and emits "paused". Either way the stop state says so. Before the answer's head no file is
  // open: the bytes already present stay as they are, and the page still sees the start of the transfer.
  void check_pause() {
    Result<bool> pause = take_pause_request(*context_.state, request_.publication_id);
    if (!pause) {
      stop_ = Stop::failed;
      failure_ = pause.failure();
      return;
    }
    if (!*pause) return;
    if (!part_) {
      stop_ = Stop::paused;
      emit_download_progress(context_, request_, offset_, "downloading");
      emit_download_progress(context_, request_, offset_, "paused");
      return;
    }
    if (int error = sink_->finish()) {
      stop_with(std::string(texts::kPauseNotFlushed) + os_error_text(error));
      return;
    }
    if (ops_.fsync(part_.get()) != 0) {
      stop_with(std::string(texts::kPauseNotSynced) + last_os_error_text());
      return;
    }
    part_.close();
    stop_ = Stop::paused;
    emit_download_progress(context_, request_, downloaded_, "paused");
  }

  // Asked by the client between reads, also while no byte arrives and before the answer's head: a pause
  // is taken at any step, and a head or a body that stops coming frees the download's slot. A body that
  // stops breaks off like a dropped connection: what arrived stays for the next attempt to continue.
  bool on_poll() {
    if (stop_ != Stop::none) return false;
    check_pause();
    if (stop_ != Stop::none) return false;
    Clock::time_point now = Clock::now();
    if (!part_ && now >= head_deadline_) return stop_with(std::string(texts::kConnectFailed));
    if (part_ && now - last_byte_ >= body_stall_timeout(context_.state->settings))
      return stop_with(std::string(texts::kStreamBroken));
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    check_pause();
    if (stop_ != Stop::none) return false;
    if (int error = sink_->append(chunk)) {
      return stop_with(not_written(error));
    }
    downloaded_ = chunk.size() > UINT64_MAX - downloaded_ ? UINT64_MAX : downloaded_ + chunk.size();
    if (downloaded_ > request_.size_bytes) {
      sink_.reset();
      part_.close();
      ops_.unlink(paths_.partial);
      return stop_with(std::string(texts::kBodyTooLong));
    }
    Clock::time_point now = Clock::now();
    last_byte_ = now;
    if (now - last_event_ >= kEventInterval || downloaded_ == request_.size_bytes) {
      emit_download_progress(context_, request_, downloaded_, "downloading");
      last_event_ = now;
    }
    return true;
  }

  const DownloadContext& context_;
  const DownloadRequest& request_;
  const CoursewarePaths& paths_;
  const FileOps& ops_;
  std::uint64_t offset_;
  bool resumed_ = false;
  Stop stop_ = Stop::none;
  Failure failure_;  // when stop_ is failed
  FileHandle part_;
  std::optional<BodySink> sink_;  // from the response head on; writes into part_, which it must not outlive
  std::uint64_t downloaded_ = 0;
  Clock::time_point last_event_;
  Clock::time_point last_byte_;  // of the body, from the answer's head on
  Clock::time_point head_deadline_;
};

// One writer per partial file across processes: an exclusive flock on "<partial>.lock" beside it, held from
// before the cached copy is looked at until the download has ended. The file is removed on release; a
// holder checks after locking that the path still names the file it locked, so that it never shares the
// lock with a process that locked a newer file at the same path. A killed holder's lock ends with it.
class PartialFileLock {
 public:
  static Result<std::unique_ptr<PartialFileLock>> take(const FileOps& ops, const std::string& partial) {
    std::string path = partial + ".lock";
    for (int attempt = 0; attempt < 8; ++attempt) {
      int fd = ops.open(path, O_RDWR | O_CREAT, 0600);
      if (fd < 0) return fail(std::string(texts::kPartialNotWritten) + last_os_error_text());
      FileHandle file(ops, fd);
      int locked;
      while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
      }
      if (locked != 0) {
        if (errno == EWOULDBLOCK) return fail(texts::kPartialBusy);
        return fail(std::string(texts::kPartialNotWritten) + last_os_error_text());
      }
      struct stat held, named;
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        return std::unique_ptr<PartialFileLock>(new PartialFileLock(ops, std::move(path), std::move(file)));
      }
      // The previous holder removed the file between our open and our lock: take the new one.
    }
    return fail(texts::kPartialBusy);
  }
  ~PartialFileLock() {
    ops_.unlink(path_);
    file_.close();
  }
  PartialFileLock(const PartialFileLock&) = delete;
  PartialFileLock& operator=(const PartialFileLock&) = delete;

 private:
  PartialFileLock(const FileOps& ops, std::string path, FileHandle file)
      : ops_(ops), path_(std::move(path)), file_(std::move(file)) {}
  const FileOps& ops_;
  std::string path_;
  FileHandle file_;
};

Result<DownloadOutcome> run_download(const DownloadContext& context, const DownloadRequest& request) {
  Result<std::string> kind = validate_download_request(request);
  if (!kind) return kind.failure();
  auto guard = register_active_download(*context.state, request.publication_id, request.version_id);
  if (!guard) return guard.failure();

  Result<std::optional<std::string>> stored = context.credentials->read(auth::CredentialKind::classroom);
  if (!stored) return stored.failure();
  Result<std::string> token = require_device_token(std::move(*stored));
  if (!token) return token.failure();
  WipeOnExit wipe_token(*token);

  Result<CoursewarePaths> paths = courseware_paths(context.location, request);
  if (!paths) return paths.failure();
  std::error_code created;
  std::filesystem::create_directories(paths->folder, created);
  if (created) return fail(std::string(texts::kFolderNotCreated) + os_error_text(created.value()));

  const FileOps& ops = file_ops(context.location);
  Result<std::unique_ptr<PartialFileLock>> writer = PartialFileLock::take(ops, paths->partial);
  if (!writer) return writer.failure();
  struct stat info;
  if (stat_path(ops, paths->final, info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<std::uint64_t>(info.st_size) == request.size_bytes) {
      Result<std::string> digest = hash_file_sha256(ops, paths->final);
      if (!digest) return digest.failure();
      CacheEntry entry = build_cache_entry(request, paths->final);
      if (*digest == entry.sha256) {
        // A copy committed before cached files were made read-only becomes so now.
        if ((info.st_mode & 0222) != 0) ops.chmod(paths->final, kCommittedMode);
        if (Status recorded = upsert_cache_entry(context.location, entry); !recorded)
          return recorded.failure();
        emit_download_progress(context, request, request.size_bytes, "downloaded");
        return DownloadOutcome{entry, false, false};
      }
    }
    if (ops.unlink(paths->final) != 0)
      return fail(std::string(texts::kDamagedCopyNotRemoved) + last_os_error_text());
  }

  std::uint64_t offset = 0;
  if (stat_path(ops, paths->partial, info) == 0) {
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size <= request.size_bytes) {
      offset = size;
    } else if (ops.unlink(paths->partial) != 0) {
      return fail(std::string(texts::kOversizedPartialNotRemoved) + last_os_error_text());
    }
  }
  if (offset == request.size_bytes) {
    Result<CacheEntry> entry = finish_courseware_download(context, request, *paths, std::nullopt);
    if (!entry) return entry.failure();
    return DownloadOutcome{*entry, true, false};
  }

  Result<std::shared_ptr<HttpClient>> client = download_client(*context.state);
  if (!client) return client.failure();
  Transfer transfer(context, request, *paths, offset);
  return transfer.run(**client, *token);
}

}  // namespace

Result<std::string> courseware_kind_from_name(std::string_view original_name) {
  const std::string refused(texts::kKindUnsupported);
  std::string_view name = original_name;
  // Trailing separators and "." components do not end a path's file name.
  for (;;) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    std::size_t cut = name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (last == "." && cut != std::string_view::npos) {
      name = name.substr(0, cut);
      continue;
    }
    name = last;
    break;
  }
  std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return fail(refused);
  std::string extension;
  for (char c : name.substr(dot + 1)) extension += ascii_lower(c);
  if (extension != "ppt" && extension != "pptx") return fail(refused);
  return extension;
}

Result<std::string> validate_download_request(const DownloadRequest& request) {
  if (request.size_bytes < 1 || request.size_bytes > 2147483648ULL) return fail(texts::kSizeInvalid);
  if (request.sha256.size() != 64) return fail(texts::kDigestInvalid);
  for (char c : request.sha256) {
    if (!is_hex(c)) return fail(texts::kDigestInvalid);
  }
  return courseware_kind_from_name(request.original_name);
}

Result<CoursewarePaths> courseware_paths(const CacheLocation& location, const DownloadRequest& request) {
  Result<std::string> kind = courseware_kind_from_name(request.original_name);
  if (!kind) return kind.failure();
  const Result<std::filesystem::path>& folder = location.courseware;
  if (!folder) return folder.failure();
  std::filesystem::path publication = *folder / request.publication_id.to_string();
  std::string final = (publication / (request.version_id.to_string() + "." + *kind)).string();
  return CoursewarePaths{publication.string(), final, final + ".part"};
}

bool header_equals_ignore_ascii_case(std::optional<std::string_view> value, std::string_view expected) {
  if (!value || value->size() != expected.size()) return false;
  for (std::size_t i = 0; i < value->size(); ++i) {
    char c = (*value)[i];
    bool visible = (c >= 32 && c <= 126) || c == '\t';
    if (!visible || ascii_lower(c) != ascii_lower(expected[i])) return false;
  }
  return true;
}

Result<std::string> require_device_token(std::optional<std::string> token) {
  if (!token) return fail(texts::kNoDeviceToken);
  return std::move(*token);
}

Result<std::string> download_courseware(const DownloadContext& context, const DownloadRequest& request) {
  return contain_faults<std::string>(texts::kDownloadStateUnavailable, [&]() -> Result<std::string> {
    Result<DownloadOutcome> outcome = run_download(context, request);
    if (!outcome) return outcome.failure();
    return outcome_json(*outcome);
  });
}

}  // namespace vellora::download

/*
 * Builds the device identity record: a random device id kept in a "device-id" file, a classroom
 * device id derived from the machine id, a device name, and whether each stored token exists.
 * load_device_identity drives it: the id file is read, or created durably through a temporary file
 * and link; the classroom id comes from read_machine_id and derive_classroom_device_id; one
 * read_many call answers the token flags before serialize_device_identity writes the JSON.
 */
#include "auth/device_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "auth/texts.h"
#include "platform/ascii.h"
#include "platform/json.h"
#include "platform/os_error.h"
#include "platform/uuid.h"

namespace vellora::auth {
namespace {

constexpr std::string_view kDeviceIdFile = "device-id";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point of valid UTF-8 starting at `at`; `length` receives its byte count.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The byte count comes from the lead byte alone; for "é" (C3 A9) the lead 0xC3 gives 2, and
  // (0xC3 & 0x1F) << 6 | (0xA9 & 0x3F) gives 0xE9.
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is taken as one byte, so decoding never reads past
  // the view.
  if (at + length > text.size()) {
    length = 1;
    return lead;
  }
  char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
  return c;
}

// Reads a whole file; the failure is the system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      close(fd);
      return fail(os_error_text(error));
    }
  }
  close(fd);
  return content;
}

// Closes its descriptor on every early return; release_and_close serves the paths that must see
// close's result.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the outcome (a failed close can lose written data).
  int release_and_close() {
    const int result = close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Writes all of `text` and flushes it to disk; the failure is the system's text.
Status write_and_sync(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return fail("failed to write whole buffer");
    } else if (errno != EINTR) {
      return fail(last_os_error_text());
    }
  }
  // fsync makes the data durable before the caller links or reports the file.
  if (fsync(fd) != 0) return fail(last_os_error_text());
  return {};
}

// Syncs the folder so the new name in it survives a crash; a folder that cannot be opened is
// skipped.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the file itself is already durable
  close(fd);
}

Failure not_saved(const std::string& os_text) {
  return fail(std::string(texts::kDeviceIdNotSaved) + os_text);
}

// Where link() is not supported, create the file itself exclusively: still never replaces an existing one.
Result<std::string> create_in_place(const std::filesystem::path& path, const std::string& id) {
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    // EEXIST means another creator got there first; its file is read rather than overwritten.
    if (errno == EEXIST) return read_device_id_file(path);
    return not_saved(last_os_error_text());
  }
  if (Status done = write_and_sync(file.get(), id); !done) return not_saved(done.error());
  if (file.release_and_close() != 0) return not_saved(last_os_error_text());
  sync_folder(path.parent_path());
  return id;
}

// Writes a fresh id to a temporary file, makes it durable, then links it into place. The link never
// replaces an existing file, so a concurrent creator wins cleanly and a crash leaves at most a stray
// temporary file, never an empty or partial "device-id".
Result<std::string> create_device_id(const std::filesystem::path& path) {
  const std::string id = uuid_v4().to_string();
  // The temporary name takes a second random UUID so concurrent creators never collide on it.
  const std::filesystem::path temp =
      path.parent_path() / (std::string(kDeviceIdFile) + "." + uuid_v4().to_string() + ".tmp");
  {
    FileDescriptor file(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) return not_saved(last_os_error_text());
    Status done = write_and_sync(file.get(), id);
    // close is checked only after a successful write, so the first failure's text is the one
    // reported.
    if (done && file.release_and_close() != 0) done = fail(last_os_error_text());
    if (!done) {
      unlink(temp.c_str());
      return not_saved(done.error());
    }
  }
  if (link(temp.c_str(), path.c_str()) != 0) {
    // errno is saved before unlink can change it; the temporary file is removed on every outcome.
    const int error = errno;
    unlink(temp.c_str());
    if (error == EEXIST) return read_device_id_file(path);
    // These errors mean the file system refuses hard links, so the file is created directly with
    // O_EXCL instead.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS) {
      return create_in_place(path, id);
    }
    return not_saved(os_error_text(error));
  }
  unlink(temp.c_str());
  sync_folder(path.parent_path());
  return id;
}

std::optional<std::string> usable_name(const char* value) {
  if (!value) return std::nullopt;
  std::string_view text(value);
  // Invalid UTF-8 counts as unset; a valid value comes back trimmed, possibly empty.
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(trim_unicode_white_space(text));
}

std::optional<std::string> kernel_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer is passed, so the name stays NUL-terminated even when
  // truncated.
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, start, length))) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last code point, so a
    // trailing U+00A0 (C2 A0) is decoded from C2 and trimmed whole.
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, lead, length))) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

Result<std::string> read_device_id_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content) return fail(std::string(texts::kDeviceIdUnreadable) + content.error());
  if (!is_valid_utf8(*content)) return fail(std::string(texts::kDeviceIdUnreadable) + std::string(kNotUtf8));
  const std::string_view trimmed = trim_unicode_white_space(*content);
  // Whitespace around the id is tolerated, but text that parse_uuid rejects is reported as
  // damaged; the id is returned lower-cased without rewriting the file.
  if (!parse_uuid(trimmed)) return fail(texts::kDeviceIdDamaged);
  return ascii_lower(trimmed);
}

Result<std::string> load_or_create_device_id(const DeviceIdentitySources& sources) {
  auto folder = resolve_data_dir(sources.app_id, sources.env);
  if (!folder) return fail(std::string(texts::kDataDirUnresolved) + folder.error());
  const std::filesystem::path path = *folder / std::string(kDeviceIdFile);
  struct stat info {};
  // Any stat failure leads to creation; a file that exists after all then shows up as EEXIST at
  // link and is read.
  if (stat(path.c_str(), &info) == 0) return read_device_id_file(path);
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return fail(std::string(texts::kDataDirNotCreated) + os_error_text(error.value()));
  return create_device_id(path);
}

std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& paths) {
  for (const std::filesystem::path& path : paths) {
    auto content = read_whole_file(path);
    // Unreadable, invalid or blank sources are skipped silently; the first usable one wins.
    if (!content || !is_valid_utf8(*content)) continue;
    const std::string_view trimmed = trim_unicode_white_space(*content);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string derive_classroom_device_id(std::string_view app_id, std::string_view machine_id) {
  // This is the RFC 4122 OID namespace; a name-based version 5 UUID makes the same application and
  // machine id always give the same classroom id.
  static const Uuid kOidNamespace = *parse_uuid("6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  const std::string name =
      std::string(app_id) + "/classroom-device/" + ascii_lower(trim_unicode_white_space(machine_id));
  return uuid_v5(kOidNamespace, name).to_string();
}

std::string device_name(const DeviceIdentitySources& sources) {
  // A variable that is set and valid decides, even when blank; the kernel host name is asked only when
  // neither variable gave a value.
  std::optional<std::string> name = usable_name(sources.env("COMPUTERNAME"));
  if (!name) name = usable_name(sources.env("HOSTNAME"));
  if (!name) {
    std::optional<std::string> kernel =
        sources.kernel_host_name ? sources.kernel_host_name() : kernel_host_name();
    if (kernel) name = usable_name(kernel->c_str());
  }
  // A blank valid variable yields an empty name, which ends at the fallback name rather than
  // trying the next source.
  if (!name || name->empty()) return std::string(texts::kFallbackDeviceName);
  return *name;
}

Result<std::string> serialize_device_identity(const DeviceIdentity& identity) {
  // OrderedJson keeps insertion order, so the keys are written in the order set here.
  OrderedJson record = OrderedJson::object();
  record["deviceId"] = identity.device_id;
  record["classroomDeviceId"] = identity.classroom_device_id;
  record["deviceName"] = identity.device_name;
  record["hasLegacyTeacherToken"] = identity.has_legacy_teacher_token;
  record["hasTeacherSession"] = identity.has_teacher_session;
  record["hasClassroomIdentity"] = identity.has_classroom_identity;
  return dump_json(record);
}

Result<std::string> load_device_identity(const DeviceIdentitySources& sources, CredentialStore& credentials) {
  DeviceIdentity identity;
  auto device_id = load_or_create_device_id(sources);
  // A device id failure stops the command before the credential store is read.
  if (!device_id) return device_id.failure();
  identity.device_id = *device_id;

  if (std::optional<std::string> machine_id = read_machine_id(sources.machine_id_paths)) {
    identity.classroom_device_id = derive_classroom_device_id(sources.app_id, *machine_id);
  } else {
    // Without a machine id the classroom id is read from the device-id file again, normally the
    // same value as the device id since the file now exists.
    auto again = load_or_create_device_id(sources);
    if (!again) return again.failure();
    identity.classroom_device_id = *again;
  }
  identity.device_name = device_name(sources);

  // One store search answers the three kinds; the first that fails, in this order, fails the command.
  static constexpr CredentialKind kKinds[] = {CredentialKind::legacy_teacher, CredentialKind::teacher_refresh,
                                              CredentialKind::classroom};
  bool* const flags[] = {&identity.has_legacy_teacher_token, &identity.has_teacher_session,
                         &identity.has_classroom_identity};
  std::vector<Result<std::optional<std::string>>> values = credentials.read_many(kKinds);
  // Every present token is wiped first, before any failure can return early, since only presence
  // is reported.
  for (auto& value : values) {
    if (value && value->has_value()) secure_wipe(**value);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // flags follows kKinds' order, so values[i] sets the matching flag; the first failure in that
    // order returns.
    if (!values[i]) return values[i].failure();
    *flags[i] = values[i]->has_value();
  }
  return serialize_device_identity(identity);
}

}  // namespace vellora::auth

// Who this computer is: the random deviceId kept in "device-id", the classroomDeviceId derived from the
// machine id, a readable name, and which credentials exist. Computed on demand; nothing is cached.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/commands.h"
#include "platform/result.h"

namespace vellora::auth {

struct DeviceIdentity {
  std::string device_id;
  std::string classroom_device_id;
  std::string device_name;
  bool has_legacy_teacher_token = false;
  bool has_teacher_session = false;
  bool has_classroom_identity = false;
};

// Removes leading and trailing Unicode White_Space from valid UTF-8 text.
std::string_view trim_unicode_white_space(std::string_view text);

// The deviceId of an existing "device-id" file: the trimmed text, ASCII letters lower-cased, in the form the
// file holds (32 digits, hyphenated, braced or URN).
Result<std::string> read_device_id_file(const std::filesystem::path& path);
// Reads "device-id" from the data folder, or creates it once (never rewritten).
Result<std::string> load_or_create_device_id(const DeviceIdentitySources& sources);

// The first machine id file that reads as non-blank UTF-8 text, trimmed; none when no file is usable.
std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& paths);
// Version 5 UUID (OID name space) over app id + "/classroom-device/" + the machine id, trimmed and lowered.
std::string derive_classroom_device_id(std::string_view app_id, std::string_view machine_id);
// COMPUTERNAME, else HOSTNAME, else the kernel host name; "Windows 电脑" when none gives a name.
std::string device_name(const DeviceIdentitySources& sources);

// Compact JSON, keys in the record's order.
Result<std::string> serialize_device_identity(const DeviceIdentity& identity);

}  // namespace vellora::auth

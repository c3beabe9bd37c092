// The user-visible failure texts of service access, in one place. The Windows wording is the product's own
// and stays as it is on every platform.
#pragma once

#include <string_view>

namespace vellora::auth::texts {

// Credential store.
inline constexpr std::string_view kStoreUnavailable = "系统密钥环暂时不可用。";
inline constexpr std::string_view kStoreUnreachable = "无法访问系统密钥环。";
inline constexpr std::string_view kStoredValueMalformed = "本机身份凭据格式不正确，请重新建立身份。";
inline constexpr std::string_view kReadFailed = "无法读取系统密钥环中的身份信息。";
inline constexpr std::string_view kValueRefused = "服务器返回的身份凭据格式不正确。";
inline constexpr std::string_view kWriteFailed = "无法把身份凭据保存到系统密钥环。";
inline constexpr std::string_view kDeleteFailed = "无法从系统密钥环删除身份凭据。";
inline constexpr std::string_view kUnknownKindName = "身份类型无效。";

// Device identity. The texts ending in a full-width colon are followed by the system's error text.
inline constexpr std::string_view kDataDirUnresolved = "无法读取本机数据目录：";
inline constexpr std::string_view kDataDirNotCreated = "无法创建本机数据目录：";
inline constexpr std::string_view kDeviceIdNotSaved = "无法保存本机设备标识：";
inline constexpr std::string_view kDeviceIdUnreadable = "无法读取本机设备标识：";
inline constexpr std::string_view kDeviceIdDamaged = "本机设备标识已损坏，请联系维护人员。";
inline constexpr std::string_view kFallbackDeviceName = "Windows 电脑";

}  // namespace vellora::auth::texts

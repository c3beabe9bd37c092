// The user-visible texts of the desktop shell, in one place. A text that ends in a full-width colon is
// followed by the system's error text.
#pragma once

#include <string_view>

namespace vellora::shell::texts {

// Start at login.
inline constexpr std::string_view kAutostartNotWritten = "无法写入开机启动项：";
inline constexpr std::string_view kAutostartNotRemoved = "无法删除开机启动项：";
inline constexpr std::string_view kAutostartUnreadable = "无法读取开机启动项：";
inline constexpr std::string_view kAutostartNoHome = "无法确定开机启动项的位置：HOME 未设置";
inline constexpr std::string_view kExecutableUnresolved = "无法确定程序路径：";
inline constexpr std::string_view kExecutableControlCharacter = "程序路径含有控制字符，无法写入开机启动项";

// Window `main`.
inline constexpr std::string_view kBridgeNotRegistered = "无法注册页面消息通道";

// A message dialog's buttons where the page names none.
inline constexpr std::string_view kButtonOk = "确定";
inline constexpr std::string_view kButtonCancel = "取消";
inline constexpr std::string_view kButtonYes = "是";
inline constexpr std::string_view kButtonNo = "否";

// Speech: the name under which the page is offered espeak-ng's Mandarin voice.
inline constexpr std::string_view kMandarinVoiceName = "普通话 (eSpeak NG)";

}  // namespace vellora::shell::texts

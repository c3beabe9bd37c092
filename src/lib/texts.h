// The user-visible failure texts of the program's start and its application state, in one place. A text
// that ends in a full-width colon is followed by the system's error text; a text that ends in a space by a
// folder, kFolderErrorSeparator and the system's error text.
#pragma once

#include <string_view>

namespace vellora::texts {

inline constexpr std::string_view kFolderErrorSeparator = "：";

// The data folder and its courseware folder.
inline constexpr std::string_view kDataDirUnresolved = "无法确定本机数据文件夹：";
inline constexpr std::string_view kDataDirNotCreated = "无法创建本机数据文件夹 ";
inline constexpr std::string_view kCoursewareFolderNotCreated = "无法创建本机课件文件夹 ";

// The service's HTTP clients.
inline constexpr std::string_view kServiceClientNotCreated = "无法创建服务客户端：";
inline constexpr std::string_view kEventWaitClientNotCreated = "无法创建课堂事件等待客户端：";

// The start failed: on standard error before the failure's text.
inline constexpr std::string_view kStartFailed = "Vellora启动失败: ";

}  // namespace vellora::texts

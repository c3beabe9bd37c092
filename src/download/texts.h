// The user-visible failure texts of the courseware download and the local cache, in one place. A text that
// ends in a full-width colon is followed by the system's error text.
#pragma once

#include <string_view>

namespace vellora::download::texts {

// Cache index.
inline constexpr std::string_view kCoursewareDirUnresolved = "无法读取本机课件目录：";
inline constexpr std::string_view kIndexUnreadable = "无法读取本机课件索引：";
// A whole sentence ending in a full stop, shown as it stands with nothing appended, unlike the
// colon-ended texts around it.
inline constexpr std::string_view kIndexCorrupt = "本机课件索引已损坏。";
// Told apart from kIndexCorrupt: this one says the index's version is incompatible rather than
// that the index is damaged.
inline constexpr std::string_view kIndexIncompatible = "本机课件索引版本不兼容。";
inline constexpr std::string_view kIndexNotSerialised = "无法生成本机课件索引。";
inline constexpr std::string_view kIndexNotSaved = "无法保存本机课件索引：";
inline constexpr std::string_view kIndexNotReplaced = "无法更新本机课件索引：";
inline constexpr std::string_view kIndexUnavailable = "本机课件索引暂时不可用。";

// Download task.
inline constexpr std::string_view kSizeInvalid = "课件文件大小不正确。";
inline constexpr std::string_view kDigestInvalid = "课件校验值格式不正确。";
inline constexpr std::string_view kKindUnsupported = "服务器返回的课件格式不受支持。";
inline constexpr std::string_view kAlreadyDownloading = "该课件正在下载，请等待当前任务完成。";
// Differs from kAlreadyDownloading by naming another program on this machine as the downloader,
// rather than the current task.
inline constexpr std::string_view kPartialBusy = "该课件正在由本机另一个程序下载，请等待当前任务完成。";
inline constexpr std::string_view kDownloadStateUnavailable = "下载任务状态暂时不可用。";
inline constexpr std::string_view kNoDeviceToken = "本机没有有效的教室身份，请先创建或恢复班级。";
inline constexpr std::string_view kFolderNotCreated = "无法创建本机课件目录：";
inline constexpr std::string_view kDamagedCopyNotRemoved = "无法清理损坏的本地课件：";
inline constexpr std::string_view kOversizedPartialNotRemoved = "无法清理异常下载文件：";
inline constexpr std::string_view kClientNotBuilt = "无法初始化课件下载器。";
// Tells the user the download can continue once the network is back, so it fits a resumable
// failure.
inline constexpr std::string_view kConnectFailed = "无法连接课件服务器，网络恢复后可以继续下载。";
inline constexpr std::string_view kIdentityExpired = "教室身份已失效，请使用恢复码重新绑定本机。";
inline constexpr std::string_view kWithdrawn = "课件已被撤回或不属于当前班级。";
inline constexpr std::string_view kRangeExpired = "下载断点已失效，请删除任务后重试。";
// Together with kServerStatusAfter it brackets an HTTP status in full-width parentheses: status
// 503 shows as this text, then "503", then the closing text.
inline constexpr std::string_view kServerStatusBefore = "课件服务器返回错误（HTTP ";
inline constexpr std::string_view kServerStatusAfter = "）。";
// This text and kDigestChanged both ask the user to sync the courseware list again.
inline constexpr std::string_view kVersionChanged = "服务器返回了不同版本的课件，请重新同步课件列表。";
inline constexpr std::string_view kDigestChanged = "服务器课件校验值已经变化，请重新同步课件列表。";
inline constexpr std::string_view kPartialNotWritten = "无法写入本机课件缓存：";
inline constexpr std::string_view kPauseNotFlushed = "无法暂停课件下载：";
inline constexpr std::string_view kPauseNotSynced = "无法保存下载断点：";
inline constexpr std::string_view kStreamBroken = "课件下载中断，稍后可以继续。";
inline constexpr std::string_view kBodyTooLong = "服务器返回的课件大小不正确。";
inline constexpr std::string_view kPartialNotFinished = "无法完成本机课件写入：";

// Verification and commit.
inline constexpr std::string_view kHashOpenFailed = "无法读取下载文件：";
inline constexpr std::string_view kHashReadFailed = "无法校验下载文件：";
inline constexpr std::string_view kPartialMissing = "下载文件不存在，请重新下载。";
inline constexpr std::string_view kIncomplete = "课件下载不完整，请重试。";
// States that the incomplete file has already been deleted, so it belongs after that deletion has
// happened.
inline constexpr std::string_view kDigestMismatch = "课件校验失败，已删除不完整文件，请重新下载。";
inline constexpr std::string_view kOldCopyNotReplaced = "无法替换旧课件缓存：";
inline constexpr std::string_view kNotMovedIntoPlace = "无法保存已下载课件：";

// Pruning: diagnostics on standard error, followed by the path, ": " and the system's error text.
inline constexpr std::string_view kFileNotPruned = "无法删除过期课件缓存 ";
// Like kFileNotPruned, it ends in a space before the path; it names an empty courseware folder.
inline constexpr std::string_view kFolderNotPruned = "无法清理空课件目录 ";

// Opening.
inline constexpr std::string_view kNotAPresentation = "只能打开已下载的 PPT 或 PPTX 课件。";
inline constexpr std::string_view kFileMissing = "课件文件不存在，请重新下载。";
inline constexpr std::string_view kFolderMissing = "本机课件目录尚未创建，请重新下载课件。";
inline constexpr std::string_view kOutsideCache = "不允许打开课件缓存目录以外的文件。";
// Suggests installing a presentation program; shown whenever the opener fails.
inline constexpr std::string_view kNoPresentationProgram =
    "未检测到可以打开 PPT 的程序，请安装 LibreOffice Impress 等演示文稿程序。";

}  // namespace vellora::download::texts

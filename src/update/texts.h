// The updater's failure texts. The page sorts a check or download failure by the words in it (signature,
// disk space, 404/not found, network), so each text carries the words of its kind and no word of another
// kind; nothing taken from outside (paths, library messages) goes into them. An install failure is shown
// to the user as it is, so those are complete Chinese sentences.
#pragma once

#include <string_view>

namespace vellora::update::texts {

// Check and download (English, sorted by the page).
inline constexpr std::string_view kNetwork = "network error: could not connect to the update server";
inline constexpr std::string_view kTimedOut = "network error: the update server timed out";
inline constexpr std::string_view kConnectionLost =
    "network error: the connection to the update server was lost";
inline constexpr std::string_view kNotFound = "the update file was not found on the server (status code 404)";
inline constexpr std::string_view kPlatformMissing =
    "the update feed has no entry for this platform (not found)";
inline constexpr std::string_view kRedirected = "the update server redirected to another origin; refused";
inline constexpr std::string_view kTooManyRedirects = "the update server redirected too often; refused";
inline constexpr std::string_view kFeedTooLarge = "the update feed is larger than 1 MiB; refused";
inline constexpr std::string_view kFeedInvalid = "the update feed is not valid: ";
inline constexpr std::string_view kHttpStatus = "the update server answered with HTTP status ";
inline constexpr std::string_view kNotHttps = "the update address is not an https address; refused";
inline constexpr std::string_view kDiskSpace = "not enough disk space to save the update";
inline constexpr std::string_view kCannotSave = "could not save the update in the data folder (errno ";
inline constexpr std::string_view kWrongSize = "the downloaded update does not have the size the feed gives";
inline constexpr std::string_view kTooLarge =
    "the update is larger than any update of this program can be; refused";
inline constexpr std::string_view kUnknownHandle = "no update with this handle; check for updates again";
inline constexpr std::string_view kBusy = "this update is already being downloaded or installed";
inline constexpr std::string_view kNotDownloaded = "this update has not been downloaded and verified yet";

// Signature problems; every one holds "signature" or "public key".
inline constexpr std::string_view kBadPublicKey =
    "the updater's public key is not a valid minisign public key: ";
inline constexpr std::string_view kBadSignature = "the update signature is not a valid minisign signature: ";
inline constexpr std::string_view kKeyIdMismatch =
    "the update signature was made with another key (key id differs)";
inline constexpr std::string_view kFileSignature = "the update signature does not match the downloaded file";
inline constexpr std::string_view kGlobalSignature =
    "the update signature's trusted comment does not match its global signature";
inline constexpr std::string_view kLegacyTooLarge =
    "the update has a legacy minisign signature (Ed), accepted only for files up to 64 MiB; refused";
inline constexpr std::string_view kUnreadable =
    "the downloaded update could not be read for its signature check";

// Install (shown as they are).
inline constexpr std::string_view kInstallSignature = "安装包签名校验失败，已停止更新。请联系软件维护者。";
inline constexpr std::string_view kInstallNotLayout = "当前程序不是从安装目录运行的，无法自动安装更新。";
inline constexpr std::string_view kInstallDiskSpace = "磁盘空间不足，请清理空间后重试。";
inline constexpr std::string_view kInstallBadPackage = "安装包内容无效，已停止更新。请联系软件维护者。";
inline constexpr std::string_view kInstallFailed = "暂时无法安装，请稍后重试。";
inline constexpr std::string_view kRestartFailed = "新版本已安装，但未能自动重新启动，请手动重新打开软件。";

}  // namespace vellora::update::texts

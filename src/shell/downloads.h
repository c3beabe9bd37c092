// The web view's downloads: only the page's own Blob and data links, saved into the user's download folder
// under a plain file name, never over an existing file. Portable rules; downloads_gtk.cpp applies them to
// WebKit's downloads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vellora::shell {

// A blob: URL of one of our own origins, or a data: URL, started by a page of one of our own origins.
bool is_allowed_download(std::string_view url, std::string_view page_uri);

// The suggested name reduced to a basename: only what follows the last "/" or "\", without NUL bytes and
// leading dots; "download" when nothing is left.
std::string download_basename(std::string_view suggested);

// "name (n).ext": the number goes before the extension ("a.txt" -> "a (2).txt"; ".txt"-less names get it
// at the end).
std::string numbered_name(std::string_view name, int number);

// The XDG download folder (user-dirs.dirs), else the XDG default $HOME/Downloads.
std::filesystem::path download_folder();

// Makes the finished temporary file readable by its owner only and moves it into `folder` under `name`, or
// under the first of "name (1)", "name (2)" … that is free; never replaces a file. Answers the final path.
Result<std::filesystem::path> commit_download(const std::filesystem::path& temporary,
                                              const std::filesystem::path& folder, std::string_view name);

}  // namespace vellora::shell

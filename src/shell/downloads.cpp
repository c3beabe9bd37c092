/*
 * Saves the page's downloads: is_allowed_download accepts only blob: URLs of the own origin and
 * data: URLs from an own-origin page, download_basename reduces the suggested name to a bare file
 * name, and commit_download moves the finished temporary file into the folder under the first free
 * name. Free names are found by renaming without replacing, so an existing file is never
 * overwritten, even when two downloads race for one name.
 */
#include "shell/downloads.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_error.h"
#include "shell/permissions.h"

namespace vellora::shell {
namespace {

// Caps the search at the plain name plus " (1)" to " (9999)".
constexpr int kMaxNumberedNames = 10000;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Renames without replacing: EEXIST when the name is taken. Falls back to a hard link where the file system
// cannot rename that way.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Returns 0 or the errno value; only EINVAL and ENOSYS, where the file system or kernel lacks
  // the no-replace rename, go to the fallback.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // link also fails with EEXIST on a taken name, so the fallback never replaces a file; the source
  // name is dropped after.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

}  // namespace

bool is_allowed_download(std::string_view url, std::string_view page_uri) {
  if (!is_own_origin(origin_of(page_uri))) return false;
  // The blob URL's origin is read from the text after "blob:", so a blob made by another origin is
  // refused; any other scheme, http among them, is refused too.
  if (starts_with(url, "blob:")) return is_own_origin(origin_of(url.substr(5)));
  return starts_with(url, "data:");
}

std::string download_basename(std::string_view suggested) {
  std::string name;
  for (char c : suggested) {
    // Each separator drops what came before it, so only the last segment stays.
    if (c == '/' || c == '\\') {
      name.clear();
    } else if (c != '\0') {
      name += c;
    }
  }
  // Example: "../../.bashrc" gives "bashrc"; "..." gives "download".
  name.erase(0, name.find_first_not_of('.'));
  return name.empty() ? std::string("download") : name;
}

std::string numbered_name(std::string_view name, int number) {
  std::string suffix = " (" + std::to_string(number) + ")";
  std::size_t dot = name.rfind('.');
  // Examples with number 2: "report.pdf" gives "report (2).pdf", "a.tar.gz" gives "a.tar (2).gz",
  // and ".env", whose only dot starts it, gives ".env (2)".
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::filesystem::path download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder != nullptr && *folder != '\0') return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

Result<std::filesystem::path> commit_download(const std::filesystem::path& temporary,
                                              const std::filesystem::path& folder, std::string_view name) {
  // The page's saves hold secrets such as recovery codes: no one else may read them.
  if (::chmod(temporary.c_str(), 0600) != 0) return fail("cannot save the download: " + last_os_error_text());
  for (int number = 0; number < kMaxNumberedNames; ++number) {
    std::filesystem::path target = folder / (number == 0 ? std::string(name) : numbered_name(name, number));
    // Number 0 is the plain name; a taken name tries the next number, and any other error stops
    // the search.
    int error = rename_no_replace(temporary, target);
    if (error == 0) return target;
    if (error != EEXIST) return fail("cannot save the download: " + os_error_text(error));
  }
  return fail("cannot save the download: every numbered name is taken");
}

}  // namespace vellora::shell

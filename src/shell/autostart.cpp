/*
 * Manages the start-at-login desktop entry: autostart_entry works out the file and the executable,
 * enable_autostart quotes the path and writes the file in one rename, disable_autostart removes
 * it, and autostart_enabled reads it back. Reading reverses the writing in two layers: the file
 * format's string escapes are undone first, then the Exec quoting, and the single argument left is
 * compared with the executable. A file written by another program under the same name therefore
 * reads as not enabled.
 */
#include "shell/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/os_error.h"
#include "shell/texts.h"

namespace vellora::shell {

namespace fs = std::filesystem;

namespace {

Failure not_written(const std::string& error) {
  return fail(std::string(texts::kAutostartNotWritten) + error);
}

// Tabs and spaces go from both ends, '\r' only from the end, so lines with CRLF endings read the
// same as LF ones.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

Status write_file_atomically(const fs::path& file, const std::string& text) {
  fs::path temp = file;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return not_written(last_os_error_text());
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted write is retried; a write of zero bytes is a failure, since retrying it could
    // spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error text is taken before close and unlink, which could change errno.
      std::string error = last_os_error_text();
      ::close(fd);
      ::unlink(temp.c_str());
      return not_written(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string error = last_os_error_text();
    ::unlink(temp.c_str());
    return not_written(error);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    std::string error = last_os_error_text();
    ::unlink(temp.c_str());
    return not_written(error);
  }
  return {};
}

}  // namespace

Result<AutostartEntry> autostart_entry(std::string_view product_name, const EnvLookup& env) {
  fs::path config;
  const char* xdg = env("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of HOME/.config, and HOME must be
  // absolute too.
  if (xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = env("HOME");
    if (home == nullptr || home[0] != '/') return fail(texts::kAutostartNoHome);
    config = fs::path(home) / ".config";
  }
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(std::string(texts::kExecutableUnresolved) + os_error_text(error.value()));
  // Installed as <root>/versions/<version>/: start whatever version "current" names, since an update
  // removes this version's folder later.
  if (fs::path versions = executable.parent_path().parent_path(); versions.filename() == "versions") {
    fs::path current = versions.parent_path() / "current";
    if (fs::is_symlink(current, error)) executable = current / executable.filename();
  }
  AutostartEntry entry;
  entry.file = config / "autostart" / (std::string(product_name) + ".desktop");
  entry.executable = executable;
  entry.name = std::string(product_name);
  return entry;
}

Result<std::string> desktop_exec_value(const fs::path& executable) {
  const std::string& path = executable.native();
  std::string quoted = "\"";
  for (unsigned char c : path) {
    // Control characters, newline among them, would break the line or the argument, so such paths
    // are refused.
    if (c < 0x20 || c == 0x7f) return fail(texts::kExecutableControlCharacter);
    switch (c) {
      // Inside a quoted argument these four are escaped with a backslash; the backslash itself is then
      // escaped once more by the string rules of the file format ("\\\\" stands for one backslash).
      case '"':
      case '`':
      case '$':
        // Example: "$" is written as four characters, two backslashes then "$"; reading turns the
        // two into one, and the Exec quoting then drops that one.
        quoted += "\\\\";
        quoted += static_cast<char>(c);
        break;
      case '\\':
        // One backslash in the path becomes four in the file: two after string unescaping, one
        // after the Exec quoting.
        quoted += "\\\\\\\\";
        break;
      case '%':  // field codes
        // A single '%' would start a field code, so it is doubled; exec_arguments reads "%%" back
        // as "%".
        quoted += "%%";
        break;
      default:
        quoted += static_cast<char>(c);
    }
  }
  quoted += '"';
  return quoted;
}

std::string desktop_entry_text(const AutostartEntry& entry, const std::string& exec_value) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Version=1.0\n"
       << "Name=" << entry.name << "\n"
       << "Exec=" << exec_value << "\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  return text.str();
}

namespace {

// A value with its string escapes undone (\s \n \t \r \\). Other backslashes are kept for the Exec
// quoting rules, which some writers put in the file without the string-level escape.
std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // Example: "\$" stays "\$" so that the Exec quoting in exec_arguments still sees the
        // escape.
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

// The arguments of an Exec value by the Desktop Entry quoting rules ("%%" read as "%"); nullopt when a
// quote is left open.
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
  constexpr std::string_view kQuotedEscapes = "\"`$\\";
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ' || exec[i] == '\t') {
      ++i;
      continue;
    }
    std::string arg;
    if (exec[i] == '"') {
      bool closed = false;
      for (++i; i < exec.size();) {
        char c = exec[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Inside quotes a backslash is dropped only before one of the four quoted escapes; before
        // any other character it stays in the argument.
        if (c == '\\' && i < exec.size() && kQuotedEscapes.find(exec[i]) != std::string_view::npos)
          c = exec[i++];
        arg += c;
      }
      if (!closed) return std::nullopt;
    } else {
      while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') arg += exec[i++];
    }
    std::string literal;
    for (std::size_t k = 0; k < arg.size(); ++k) {
      literal += arg[k];
      // Example: "50%%" becomes "50%"; a lone "%" is kept.
      if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
    }
    args.push_back(std::move(literal));
  }
  return args;
}

// Whether an Exec runs this executable and nothing else: its one argument is the executable's path, or
// an absolute path to the same file (a link to it, such as the one in ~/.local/bin).
bool execs_executable(std::string_view exec_value, const fs::path& executable) {
  auto args = exec_arguments(unescape_value(exec_value));
  // A quote left open or any second argument means the entry runs something other than the bare
  // executable.
  if (!args || args->size() != 1) return false;
  const std::string& program = args->front();
  if (program == executable.native()) return true;
  // Only absolute paths are compared by file identity; fs::equivalent follows links, and a missing
  // file reports an error, which counts as no match.
  if (program.empty() || program.front() != '/') return false;
  std::error_code error;
  return fs::equivalent(program, executable, error) && !error;
}

}  // namespace

bool entry_text_enabled(std::string_view text, const fs::path& executable) {
  bool in_main_group = false;
  bool starts_this_program = false;
  std::size_t start = 0;
  // Only keys of the [Desktop Entry] group count; a later Exec replaces the answer of an earlier
  // one, while Hidden=true or X-GNOME-Autostart-enabled=false wins wherever it appears. Empty text
  // or no Exec reads as not enabled.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    if (key == "Exec") starts_this_program = execs_executable(value, executable);
  }
  return starts_this_program;
}

Status enable_autostart(const AutostartEntry& entry) {
  auto exec = desktop_exec_value(entry.executable);
  if (!exec) return exec.failure();
  std::error_code error;
  // The autostart folder may not exist yet for a new user, so it is created before the write.
  fs::create_directories(entry.file.parent_path(), error);
  if (error) return not_written(os_error_text(error.value()));
  return write_file_atomically(entry.file, desktop_entry_text(entry, *exec));
}

Status disable_autostart(const AutostartEntry& entry) {
  // A file already gone counts as removed, so disabling twice succeeds.
  if (::unlink(entry.file.c_str()) != 0 && errno != ENOENT) {
    return fail(std::string(texts::kAutostartNotRemoved) + last_os_error_text());
  }
  return {};
}

Result<bool> autostart_enabled(const AutostartEntry& entry) {
  std::ifstream in(entry.file, std::ios::binary);
  if (!in) {
    // A missing file or folder means not enabled; a file that exists but cannot be opened is a
    // failure.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    std::error_code error;
    if (!fs::exists(entry.file, error)) return false;
    return fail(std::string(texts::kAutostartUnreadable) + last_os_error_text());
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return entry_text_enabled(buffer.str(), entry.executable);
}

}  // namespace vellora::shell

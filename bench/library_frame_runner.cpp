// One start of the library-frame benchmark: runs a program in the given per-user folders (kept between
// starts, as a computer keeps them) and reads its window from the X server until the classroom library is
// drawn, then ends the program and prints one JSON line with the times in ms from exec.
//
//   library_frame_runner --home DIR [--reference FILE.ppm --band Y0 Y1] [--settle FILE.ppm] [--trace LIB]
//                        [--save FILE.ppm] -- <program> [arguments]
//
// The library is drawn when the rows Y0..Y1 of the window (the first rows of cards) show the same pixels
// as the reference picture (at least 99 % of them, sampled every second pixel, each colour within 40): the first such frame is
// the first painted frame of the library. --settle instead waits until the window's picture has not
// changed for 2 s after it first showed more than a plain background, and saves that picture (a
// reference is made so). --trace preloads the step marks ("startup-trace <ms> <step>" on standard error,
// bench/startup_trace.c) and collects them. The window is found by _NET_WM_PID (bench/x_window.h).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "x_window.h"

extern char** environ;

namespace {

using bench::ignore_errors;
using bench::window_of;

constexpr double kDeadlineSeconds = 90;  // a start that draws no library by then counts as failed
constexpr double kSettleSeconds = 2;

double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A picture as 0xRRGGBB per pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned> pixels;
  unsigned at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

bool take(Display* display, Window window, Picture& picture) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  picture.width = image->width;
  picture.height = image->height;
  picture.pixels.resize(static_cast<std::size_t>(image->width) * image->height);
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      picture.pixels[static_cast<std::size_t>(y) * image->width + x] = XGetPixel(image, x, y) & 0xffffff;
  XDestroyImage(image);
  return true;
}

bool save_ppm(const Picture& picture, const std::string& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
  for (unsigned pixel : picture.pixels) {
    char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
    out.write(rgb, 3);
  }
  return static_cast<bool>(out);
}

bool load_ppm(const std::string& file, Picture& picture) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int depth = 0;
  in >> magic >> picture.width >> picture.height >> depth;
  in.get();
  if (!in || magic != "P6" || depth != 255 || picture.width <= 0 || picture.height <= 0) return false;
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
  for (unsigned& pixel : picture.pixels) {
    unsigned char rgb[3];
    if (!in.read(reinterpret_cast<char*>(rgb), 3)) return false;
    pixel = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
  }
  return true;
}

// Whether two pixels look the same: text drawn by two processes may differ slightly in its anti-aliasing.
bool alike(unsigned a, unsigned b) {
  for (int shift : {0, 8, 16}) {
    int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (d > 40 || d < -40) return false;
  }
  return true;
}

// Share of the sampled pixels of rows y0..y1 that look like the reference's.
double band_match(const Picture& picture, const Picture& reference, int y0, int y1) {
  if (picture.width != reference.width || picture.height != reference.height) return 0;
  long same = 0, total = 0;
  for (int y = y0; y <= y1 && y < picture.height; y += 2) {
    for (int x = 0; x < picture.width; x += 2) {
      same += alike(picture.at(x, y), reference.at(x, y));
      ++total;
    }
  }
  return total == 0 ? 0 : static_cast<double>(same) / static_cast<double>(total);
}

// More than a plain background: over 0.5 % of the sampled pixels differ from the most common colour.
bool shows_content(const Picture& picture) {
  std::vector<unsigned> sample;
  for (int y = 0; y < picture.height; y += 4)
    for (int x = 0; x < picture.width; x += 4) sample.push_back(picture.at(x, y));
  if (sample.empty()) return false;
  long differ = 0;
  for (unsigned pixel : sample) differ += pixel != sample[0];
  // the corner pixel stands in for the background; a page with content differs from it widely
  return differ * 200 > static_cast<long>(sample.size());
}

void end_group(pid_t pid) {
  kill(-pid, SIGTERM);
  double asked = monotonic_ms();
  while (waitpid(pid, nullptr, WNOHANG) != pid) {
    if (monotonic_ms() - asked > 10'000) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    usleep(5000);
  }
  kill(-pid, SIGKILL);  // what the program left of its group (web and network processes)
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::string home, reference_file, settle_file, trace, save;
  int y0 = -1, y1 = -1;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return 2;
    if (option == "--home") home = argv[++i];
    else if (option == "--reference") reference_file = argv[++i];
    else if (option == "--settle") settle_file = argv[++i];
    else if (option == "--trace") trace = argv[++i];
    else if (option == "--save") save = argv[++i];
    else if (option == "--band" && i + 2 < argc) {
      y0 = std::atoi(argv[++i]);
      y1 = std::atoi(argv[++i]);
    } else return 2;
  }
  if (home.empty() || i + 1 >= argc || (settle_file.empty() && (reference_file.empty() || y0 < 0 || y1 < y0))) {
    std::fprintf(stderr,
                 "usage: library_frame_runner --home DIR (--reference FILE --band Y0 Y1 | --settle FILE) [--trace LIB] "
                 "-- program [arguments]\n");
    return 2;
  }
  Picture reference;
  if (!reference_file.empty() && !load_ppm(reference_file, reference)) {
    std::fprintf(stderr, "library-frame: cannot read %s\n", reference_file.c_str());
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "library-frame: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);

  // The computer's folders, the same at every start.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=",
                             "LD_PRELOAD=", "VELLORA_TRACE_T0="})
      if (entry.rfind(name, 0) == 0) entry.clear();
    if (!entry.empty()) env.push_back(entry);
  }
  env.push_back("HOME=" + home + "/home");
  env.push_back("XDG_DATA_HOME=" + home + "/data");
  env.push_back("XDG_CONFIG_HOME=" + home + "/config");
  env.push_back("XDG_CACHE_HOME=" + home + "/cache");
  env.push_back("XDG_RUNTIME_DIR=" + home + "/runtime");
  if (!trace.empty()) env.push_back("LD_PRELOAD=" + trace);
  const double start = monotonic_ms();
  char t0[64];
  std::snprintf(t0, sizeof t0, "VELLORA_TRACE_T0=%.3f", start);
  env.push_back(t0);
  std::vector<char*> args, envp;
  for (int k = i + 1; k < argc; ++k) args.push_back(argv[k]);
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string errors = home + "/runner-stderr.txt";

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group: ended with its children
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const double start_wall = wall_ms() - (monotonic_ms() - start);
  int spawned = posix_spawn(&pid, args[0], &files, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    std::fprintf(stderr, "library-frame: cannot start %s\n", args[0]);
    return 1;
  }

  bool ok = false;
  double mapped = 0, painted = 0, content = 0, last_change = 0;
  double best_match = 0;
  Window window = 0;
  Picture picture, previous;
  while (monotonic_ms() - start < kDeadlineSeconds * 1e3) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    if (window == 0 && (window = window_of(display, pid)) != 0) mapped = monotonic_ms() - start;
    if (window != 0 && take(display, window, picture)) {
      double at = monotonic_ms() - start;
      if (content == 0 && shows_content(picture)) content = at;
      if (!settle_file.empty()) {
        if (picture.pixels != previous.pixels) {
          last_change = at;
          previous = picture;
        } else if (content > 0 && at - last_change > kSettleSeconds * 1e3) {
          ok = save_ppm(picture, settle_file);
          painted = last_change;
          break;
        }
      } else {
        double match = band_match(picture, reference, y0, y1);
        best_match = std::max(best_match, match);
        if (match >= 0.99) {
          painted = at;
          ok = true;
          if (!save.empty()) save_ppm(picture, save);
          break;
        }
      }
    }
    usleep(2000);
  }
  if (pid > 0) end_group(pid);
  XCloseDisplay(display);

  std::ostringstream steps;
  std::ifstream marks(errors);
  bool first = true;
  for (std::string line; std::getline(marks, line);) {
    if (line.rfind("startup-trace ", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    double ms = 0;
    std::string what;
    fields >> ms;
    std::getline(fields >> std::ws, what);
    steps << (first ? "" : ",") << "[" << ms << "," << json_text(what) << "]";
    first = false;
  }
  std::printf(
      "{\"ok\":%s,\"startWallMs\":%.1f,\"mapped\":%.1f,\"content\":%.1f,\"painted\":%.1f,\"bestMatch\":%.4f,\"steps\":[%s]}\n",
      ok ? "true" : "false", start_wall, mapped, content, painted, best_match, steps.str().c_str());
  return ok ? 0 : 1;
}

// First-frame benchmark: time from exec to the window's first frame that shows the page (not a plain
// background), for the program on its first start and for a bare WebKitGTK window showing the same built
// page. Read from the X server: the runner finds the process's top-level window (_NET_WM_PID), takes its
// picture every few milliseconds and counts the pixels that differ from the picture's most common colour;
// a frame where more than 0.5 % of them differ is the page's first painted frame. Also the time to the
// window's first appearance and to the first picture in the page's background colour (#f6f7f3) or with
// the page: until then the window shows another, plain colour. Min and median of each, interleaved rounds in fresh per-user folders.
//
//   first_frame_runner <program> <bare window> <page folder> [--runs N] [--save FOLDER]
//
// --save FOLDER: each subject's last first frame as FOLDER/<subject>.ppm.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "start_runner.h"
#include "x_window.h"

extern char** environ;

namespace {

using bench::ignore_errors;
using bench::now;
using bench::sandbox_available;
using bench::window_of;

constexpr double kDeadlineSeconds = 60;  // a start that shows nothing by then counts as failed

// The picture as a binary PPM (people look at what was counted as the first frame).
void save_ppm(XImage* image, const std::string& file) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return;
  std::fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      unsigned char rgb[3] = {static_cast<unsigned char>((pixel & image->red_mask) >> 16),
                              static_cast<unsigned char>((pixel & image->green_mask) >> 8),
                              static_cast<unsigned char>(pixel & image->blue_mask)};
      std::fwrite(rgb, 1, 3, out);
    }
  }
  std::fclose(out);
}

constexpr unsigned long kPageBackground = 0xf6f7f3;  // the page's background colour

struct Picture {
  bool content = false;          // more than a plain background
  bool page_background = false;  // mostly the page's background colour
};

// What the window's picture shows; saved as `save` (when given) once it shows content.
Picture look_at(Display* display, Window window, const std::string& save) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return {};
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::unordered_map<unsigned long, long> counts;
  long total = 0;
  for (int y = 0; y < attributes.height; y += 2) {
    for (int x = 0; x < attributes.width; x += 2) {
      ++counts[XGetPixel(image, x, y)];
      ++total;
    }
  }
  long most = 0;
  unsigned long common = 0;
  for (const auto& [pixel, n] : counts) {
    if (n > most) {
      most = n;
      common = pixel;
    }
  }
  Picture picture;
  picture.content = total > 0 && (total - most) * 200 > total;
  picture.page_background = most * 2 > total && (common & 0xffffff) == kPageBackground;
  if (picture.content && !save.empty()) save_ppm(image, save);
  XDestroyImage(image);
  return picture;
}

struct Sample {
  bool ok = false;
  double mapped = 0;  // seconds from exec
  double coloured = 0;  // the page's background colour first shown (0: only with the page)
  double painted = 0;
};

Sample run_once(Display* display, const std::string& program, const std::vector<std::string>& arguments,
                const std::string& save = {}) {
  char pattern[] = "/tmp/vellora-first-frame-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  std::filesystem::path root = pattern;
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) std::filesystem::create_directories(root / sub);
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="})
      if (entry.rfind(name, 0) == 0) entry.clear();
    if (!entry.empty()) env.push_back(entry);
  }
  env.push_back("HOME=" + (root / "home").string());
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group: ended with its children
  posix_spawnattr_setpgroup(&attributes, 0);
  Sample sample;
  pid_t pid = -1;
  double start = now();
  int spawned = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (spawned == 0) {
    Window window = 0;
    while (now() - start < kDeadlineSeconds) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      if (window == 0 && (window = window_of(display, pid)) != 0) sample.mapped = now() - start;
      if (window != 0) {
        Picture picture = look_at(display, window, save);
        if ((picture.page_background || picture.content) && sample.coloured == 0) sample.coloured = now() - start;
        if (picture.content) {
          sample.painted = now() - start;
          sample.ok = true;
          break;
        }
      }
      usleep(2000);
    }
    if (pid > 0) {
      kill(-pid, SIGTERM);
      double asked = now();
      while (waitpid(pid, nullptr, WNOHANG) != pid) {
        if (now() - asked > 10) {
          kill(-pid, SIGKILL);
          waitpid(pid, nullptr, 0);
          break;
        }
        usleep(5000);
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Subject {
  const char* label;
  const char* file;  // --save's name
  std::string program;
  std::vector<std::string> arguments;
  std::vector<double> mapped, coloured, painted;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: first_frame_runner <program> <bare window> <page folder> [--runs N]\n");
    return 2;
  }
  int runs = 5;
  std::string save;
  for (int i = 4; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--save") == 0) save = argv[i + 1];
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "first-frame: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const bool sandbox = sandbox_available();
  std::vector<std::string> bare_args = {argv[3]};
  if (sandbox) bare_args.push_back("--sandbox");
  std::vector<Subject> subjects = {{"vellora, first start", "vellora", argv[1], {}, {}, {}},
                                   {sandbox ? "bare window, same page, sandboxed" : "bare window, same page", "bare",
                                    argv[2], bare_args, {}, {}}};
  // One warm-up each (file cache), then interleaved rounds, each starting with the next subject.
  for (Subject& s : subjects) run_once(display, s.program, s.arguments);
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < subjects.size(); ++k) {
      Subject& s = subjects[(i + k) % subjects.size()];
      Sample sample = run_once(display, s.program, s.arguments, save.empty() ? "" : save + "/" + s.file + ".ppm");
      if (!sample.ok) {
        std::fprintf(stderr, "first-frame: %s (%s) showed no page within %.0f s\n", s.program.c_str(), s.label,
                     kDeadlineSeconds);
        return 1;
      }
      s.mapped.push_back(sample.mapped * 1000);
      s.coloured.push_back(sample.coloured * 1000);
      s.painted.push_back(sample.painted * 1000);
    }
  }
  std::printf(
      "exec to the window, to the page's background colour and to the first frame of the page,"
      " %d interleaved runs each (min / median, ms):\n",
      runs);
  const auto least = [](const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); };
  for (const Subject& s : subjects) {
    std::printf("  %-36s window %6.0f / %6.0f   page colour %6.0f / %6.0f   first frame %6.0f / %6.0f\n",
                s.label, least(s.mapped), median(s.mapped), least(s.coloured), median(s.coloured),
                least(s.painted), median(s.painted));
  }
  std::printf("first frame, vellora / bare window (medians): %.3f\n", median(subjects[0].painted) / median(subjects[1].painted));
  XCloseDisplay(display);
  return 0;
}

// The real program under its own Xvfb display with a window manager: window main, the second start's
// hand-off, and failed starts. Set VELLORA_SCREENSHOT=<path.png> to keep a screenshot of the window.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/process.h"
#include "vellora/config.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Path of the built program inside the build tree; start_program puts it in front of the arguments
// of every start.
const std::string kProgram = std::string(VELLORA_BINARY_DIR) + "/src/lib/vellora";

// Polls `done` every 50 ms and answers true the moment it holds. `done` is checked before the
// deadline, so even a zero timeout tests it once. With a 2 s timeout that is about 40 polls before
// it gives up with false.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Runs a helper program to its end; answers its standard output (empty when it failed or timed out).
std::string capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // A helper that cannot be spawned gives the same empty answer as one that fails, so callers can
  // only tell "worked" from "did not".
  auto child = ChildProcess::spawn(argv, env);
  if (!child) return {};
  // The helper gets no input; reading then goes on line by line, each line waiting up to 10 s,
  // until the output ends.
  child->close_stdin();
  std::string out;
  while (auto line = child->read_line(10s)) out += *line + "\n";
  auto code = child->wait_exit(10s);
  return code && *code == 0 ? out : std::string();
}

// Each test gets its own temporary root with home, data, config and runtime folders, its own Xvfb
// display and an openbox window manager on it. Programs started by a test are owned in programs_.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vellora-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* sub : {"home", "data", "config", "runtime"}) fs::create_directories(root_ / sub);
    // XDG runtime folders are expected to be owner-only (0700); the program's hand-off socket and
    // lock live here.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    start_display();
  }

  void TearDown() override {
    // Children are let go in reverse order of their start: program instances first, then the
    // window manager, then the display server they are connected to. Only then is the temporary
    // root removed.
    programs_.clear();
    window_manager_.reset();
    display_server_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A display of our own, so that tests running side by side never share a window manager.
  void start_display() {
    // Display numbers fall in 200..899 and are derived from the pid. Example: pid 1000 gives (7000
    // + 0) % 700 = 0, so :200 on the first attempt and :201 on the next. Numbers whose X lock file
    // already exists are skipped.
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
      int number = 200 + (getpid() * 7 + attempt) % 700;
      if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      std::string name = ":" + std::to_string(number);
      auto server = ChildProcess::spawn(
          {"/usr/bin/Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, environment_with({}));
      if (!server) continue;
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      // Waits until the server's socket appears or the server exits. The display is taken only if
      // the server is still running afterwards; a server that ended is dropped when the loop moves
      // on.
      if (wait_for([&] { return fs::exists(socket) || server->wait_exit(0ms).has_value(); }, 30s) &&
          !server->wait_exit(0ms).has_value()) {
        display_ = name;
        display_server_ = std::move(server);
      }
    }
    ASSERT_FALSE(display_.empty()) << "no Xvfb display";
    // Started with env(), so it connects to the display chosen above.
    window_manager_ = ChildProcess::spawn({"/usr/bin/openbox"}, env());
    ASSERT_TRUE(window_manager_);
    ASSERT_TRUE(wait_for(
        [&] {
          // The window manager publishes its desktops once it manages the screen.
          return !capture({"/usr/bin/xdotool", "get_num_desktops"}, env()).empty();
        },
        30s))
        << "the window manager did not start";
  }

  // Builds the environment for helpers and program starts from the fixture's display and folders.
  // Entries in `extra` replace base entries of the same name. A std::nullopt value is handed to
  // environment_with as it is, for example DISPLAY in NoDisplayFailsTheStart.
  std::vector<std::string> env(std::map<std::string, std::optional<std::string>> extra = {}) const {
    std::map<std::string, std::optional<std::string>> vars = {
        {"DISPLAY", display_},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"NO_AT_BRIDGE", "1"},
    };
    for (auto& [name, value] : extra) vars[name] = value;
    return environment_with(vars);
  }

  // An empty `environment` means env(). The returned pointer stays usable after later starts,
  // because programs_ holds unique_ptrs whose targets do not move. A failed spawn stores and
  // returns null.
  ChildProcess* start_program(std::vector<std::string> args = {}, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), kProgram);
    programs_.push_back(ChildProcess::spawn(args, environment.empty() ? env() : environment));
    return programs_.back().get();
  }

  // Lists the ids of visible windows titled exactly "Vellora", one per line of xdotool output.
  std::vector<std::string> visible_windows() const {
    std::string out = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Vellora$"}, env());
    std::vector<std::string> ids;
    std::size_t start = 0;
    // capture ends every line with a newline, so each find succeeds. Blank lines, where end ==
    // start, are skipped.
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end > start) ids.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return ids;
  }

  // Waits up to 60 s for exactly one such window. On timeout it answers the first id of the last
  // poll, or an empty string when none was visible.
  std::string wait_for_window() {
    std::vector<std::string> ids;
    EXPECT_TRUE(wait_for([&] { return (ids = visible_windows()).size() == 1; }, 60s))
        << "window main not mapped";
    return ids.empty() ? std::string() : ids.front();
  }

  // -1 marks a value that xdotool's output did not contain.
  struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
  };
  // Reads "Position: x,y" and "Geometry: WxH" from xdotool's output. The position may be negative;
  // any field not found stays -1.
  Geometry geometry(const std::string& id) const {
    std::string out = capture({"/usr/bin/xdotool", "getwindowgeometry", id}, env());
    std::smatch m;
    Geometry g;
    if (std::regex_search(out, m, std::regex(R"(Position: (-?\d+),(-?\d+))"))) {
      g.x = std::stoi(m[1]);
      g.y = std::stoi(m[2]);
    }
    if (std::regex_search(out, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) {
      g.width = std::stoi(m[1]);
      g.height = std::stoi(m[2]);
    }
    return g;
  }

  fs::path root_;
  std::string display_;
  std::unique_ptr<ChildProcess> display_server_;
  std::unique_ptr<ChildProcess> window_manager_;
  std::vector<std::unique_ptr<ChildProcess>> programs_;
};

TEST_F(ProgramTest, WindowMainOpensCentredAtItsSizeAndKeepsItsMinimum) {
  ChildProcess* program = start_program();
  std::string id = wait_for_window();
  ASSERT_FALSE(id.empty()) << program->stderr_text();
  EXPECT_EQ(capture({"/usr/bin/xdotool", "getwindowname", id}, env()), "Vellora\n");
  Geometry g = geometry(id);
  EXPECT_EQ(g.width, 1366);
  EXPECT_EQ(g.height, 850);
  // Centred on the 1920x1080 screen, give or take the window manager's frame.
  EXPECT_NEAR(g.x + g.width / 2, 960, 40);
  EXPECT_NEAR(g.y + g.height / 2, 540, 40);

  // Asks for 500x400, below the window's minimum size. The window must stay at least 1024x650.
  capture({"/usr/bin/xdotool", "windowsize", "--sync", id, "500", "400"}, env());
  // The result is not checked: if the width never changes, the 2 s bound simply runs out and the
  // checks below still apply.
  wait_for([&] { return geometry(id).width != 1366; }, 2s);  // no fixed sleep: any change settles here
  g = geometry(id);
  EXPECT_GE(g.width, 1024);
  EXPECT_GE(g.height, 650);

  // The page paints inside the window: more than a plain background (the CJK font renders the texts).
  fs::path inside = root_ / "window.png";
  // import saves the window as a PNG, and identify's %k prints its number of distinct colours.
  // More than 20 colours counts as a painted page; an empty answer, from a failed helper, counts
  // as not yet painted.
  bool painted = wait_for(
      [&] {
        capture({"/usr/bin/import", "-window", id, inside.string()}, env());
        std::string colours = capture({"/usr/bin/identify", "-format", "%k\n", inside.string()}, env());
        return !colours.empty() && std::stoi(colours) > 20;
      },
      60s);
  EXPECT_TRUE(painted) << "the window shows no page";
  if (const char* shot = std::getenv("VELLORA_SCREENSHOT")) {
    capture({"/usr/bin/import", "-window", "root", shot}, env());
  }
  // The program must still be running after all of this; a zero wait only looks, it does not
  // block.
  EXPECT_FALSE(program->wait_exit(0ms).has_value()) << program->stderr_text();
}

TEST_F(ProgramTest, SecondStartHandsOverExitsZeroAndOpensNoWindow) {
  ChildProcess* first = start_program();
  ASSERT_FALSE(wait_for_window().empty()) << first->stderr_text();
  // The extra arguments travel through the hand-off; the second start must exit 0 without a window
  // of its own.
  ChildProcess* second = start_program({"--any", "a|b|c"});
  // The bound only catches a hand-off that hangs; how fast a start is belongs to the start-up benchmark.
  auto code = second->wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_EQ(*code, 0) << second->stderr_text();
  EXPECT_EQ(visible_windows().size(), 1u);
  EXPECT_FALSE(first->wait_exit(0ms).has_value());
}

TEST_F(ProgramTest, SecondStartBringsTheMinimisedWindowBack) {
  ChildProcess* first = start_program();
  std::string id = wait_for_window();
  ASSERT_FALSE(id.empty()) << first->stderr_text();
  // Minimised windows drop out of the --onlyvisible search, which the next line waits for.
  capture({"/usr/bin/xdotool", "windowminimize", "--sync", id}, env());
  ASSERT_TRUE(wait_for([&] { return visible_windows().empty(); }, 30s)) << "the window did not minimise";
  ChildProcess* second = start_program();
  EXPECT_EQ(second->wait_exit(30s), std::optional<int>(0));
  ASSERT_TRUE(wait_for([&] { return visible_windows().size() == 1; }, 30s)) << "the window stayed minimised";
  std::string active = capture({"/usr/bin/xdotool", "getactivewindow"}, env());
  // The second start must restore and activate the same window, not a new one.
  EXPECT_EQ(active, id + "\n");
}

TEST_F(ProgramTest, JunkOnTheHandOffSocketChangesNothing) {
  ChildProcess* first = start_program();
  ASSERT_FALSE(wait_for_window().empty()) << first->stderr_text();
  // The running instance's hand-off socket must exist and carry no group or other permission bits.
  fs::path socket_path = root_ / "runtime" / (std::string(config::kAppId) + "-sic.sock");
  ASSERT_TRUE(fs::exists(socket_path));
  EXPECT_EQ(fs::status(socket_path).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  // Sends one short message and one of 70 KiB, neither of them a valid hand-off, each on its own
  // connection. MSG_NOSIGNAL keeps a peer that closes early from raising SIGPIPE in the test.
  for (std::size_t size : {std::size_t{10}, std::size_t{70 * 1024}}) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string junk(size, 'x');
    (void)send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    close(fd);
  }
  // After the junk, a normal second start must still hand off, and the first instance must keep
  // running with one window.
  ChildProcess* second = start_program();
  EXPECT_EQ(second->wait_exit(30s), std::optional<int>(0));
  EXPECT_FALSE(first->wait_exit(0ms).has_value());
  EXPECT_EQ(visible_windows().size(), 1u);
}

TEST_F(ProgramTest, LockHeldWithoutAnAnswerStartsAnOrdinaryInstance) {
  fs::path lock = root_ / "runtime" / (std::string(config::kAppId) + "-sim.lock");
  // The test itself holds the start lock while no instance listens on the socket. The program must
  // still open an ordinary window and keep running.
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  ChildProcess* program = start_program();
  EXPECT_FALSE(wait_for_window().empty()) << program->stderr_text();
  EXPECT_FALSE(program->wait_exit(0ms).has_value());
  close(fd);
}

TEST_F(ProgramTest, FileNamedCoursewareFailsTheStart) {
  fs::path data = root_ / "data" / std::string(config::kAppId);
  fs::create_directories(data);
  { std::ofstream(data / "courseware") << "not a folder"; }
  ChildProcess* program = start_program();
  auto code = program->wait_exit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 101);
  EXPECT_NE(program->stderr_text().find("Vellora启动失败: "), std::string::npos) << program->stderr_text();
}

// With an inspector variable set, any local user could connect to WebKit's remote inspector and run script
// in the page. This build removes both before WebKit starts (debug builds keep them for developers).
TEST_F(ProgramTest, InspectorVariablesOpenNoInspector) {
#ifndef NDEBUG
  GTEST_SKIP() << "debug builds keep the inspector variables";
#endif
  // Binding to port 0 lets the kernel pick a free loopback port; getsockname reads that port back
  // before the socket is closed.
  auto free_port = [] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return static_cast<int>(ntohs(address.sin_port));
  };
  // True when something accepts a TCP connection on the loopback port.
  auto accepts = [](int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  };
  int http_port = free_port();
  int inspector_port = free_port();
  ChildProcess* program =
      start_program({}, env({{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(http_port)},
                             {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector_port)}}));
  std::string id = wait_for_window();
  ASSERT_FALSE(id.empty()) << program->stderr_text();
  // Once the page has painted, WebKit has long started any inspector server it was going to start.
  fs::path inside = root_ / "window.png";
  // The same colour-count test as in WindowMainOpensCentredAtItsSizeAndKeepsItsMinimum; only after
  // it passes are the ports probed.
  ASSERT_TRUE(wait_for(
      [&] {
        capture({"/usr/bin/import", "-window", id, inside.string()}, env());
        std::string colours = capture({"/usr/bin/identify", "-format", "%k\n", inside.string()}, env());
        return !colours.empty() && std::stoi(colours) > 20;
      },
      60s))
      << "the window shows no page";
  EXPECT_FALSE(accepts(http_port)) << "WEBKIT_INSPECTOR_HTTP_SERVER opened an inspector";
  EXPECT_FALSE(accepts(inspector_port)) << "WEBKIT_INSPECTOR_SERVER opened an inspector";
  EXPECT_FALSE(program->wait_exit(0ms).has_value()) << program->stderr_text();
}

TEST_F(ProgramTest, NoDisplayFailsTheStart) {
  // With DISPLAY taken out of the environment, the start must fail with code 101 and the same
  // message prefix.
  ChildProcess* program = start_program({}, env({{"DISPLAY", std::nullopt}}));
  auto code = program->wait_exit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 101);
  EXPECT_NE(program->stderr_text().find("Vellora启动失败: "), std::string::npos) << program->stderr_text();
}

}  // namespace
}  // namespace vellora::test

// vellora-cmd: the real command table and command bodies without a window, over JSON lines.
//   in:  {"id":1,"name":"load_device_identity","args":{}}     one invocation a line, any number in flight
//   out: {"id":1,"ok":true,"value":...} | {"id":1,"ok":false,"error":"..."}
//        {"event":"courseware-download-progress","payload":{...}}   every native event, in emission order
// Every output line is written by the main loop thread; standard input is read on a thread of its own. At
// the end of input the commands in flight finish, then the process exits 0. A test tool, never installed.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "lib/app_state.h"
#include "lib/command_table.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "shell/bridge.h"

namespace {

using namespace vellora;

// The driver's main loop: a FIFO of callbacks run on the main thread; this is the MainExecutor.
class MainLoop {
 public:
  void post(std::function<void()> callback) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(callback));
    }
    ready_.notify_one();
  }

  // Runs callbacks until one of them calls quit().
  void run() {
    for (;;) {
      std::function<void()> callback;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        callback = std::move(queue_.front());
        queue_.pop_front();
      }
      callback();
      if (quit_) return;
    }
  }

  void quit() { quit_ = true; }  // main thread only

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
};

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string json_text(const Json& value) {
  Result<std::string> text = dump_json(value);
  return text ? *text : "null";
}

// The bridge's own reply envelope with the call's id in front: a value that is not JSON text is answered
// as a failure, and a failure text that is not UTF-8 (a path, an OS text) has U+FFFD in its place.
std::string answer_line(const Json& id, const Result<std::string>& result) {
  std::string envelope = shell::reply_text(result);  // {"ok":...}
  return "{\"id\":" + json_text(id) + "," + envelope.substr(1);
}

struct Options {
  AppOptions app;
};

void usage_and_exit(const char* problem) {
  std::fprintf(stderr,
               "vellora-cmd: %s\nusage: vellora-cmd [--api-origin URL] [--ca-file PATH] [--app-id ID]\n",
               problem);
  std::fflush(stderr);
  _exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) usage_and_exit(("missing value for " + flag).c_str());
    std::string value = argv[++i];
    if (flag == "--api-origin") {
      if (value.rfind("https://", 0) != 0) usage_and_exit("--api-origin must be an https origin");
      options.app.api_origin = value;
    } else if (flag == "--ca-file") {
      options.app.extra_ca_file = value;
    } else if (flag == "--app-id") {
      options.app.app_id = value;
    } else {
      usage_and_exit(("unknown option " + flag).c_str());
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  http_global_init();

  // Never destroyed: the process ends with _exit while workers may still be inside libcurl.
  auto* loop = new MainLoop();
  auto* runtime = new Runtime();
  MainExecutor main_executor = [loop](std::function<void()> callback) { loop->post(std::move(callback)); };

  options.app.emit = [loop](const std::string& name, const std::string& payload_json) {
    std::string line =
        "{\"event\":" + json_text(Json(utf8_lossy(name))) + ",\"payload\":" + payload_json + "}";
    loop->post([line = std::move(line)] { write_line(line); });
  };
  Result<std::shared_ptr<AppState>> state = build_app_state(std::move(options.app));
  if (!state) {
    std::fprintf(stderr, "Vellora启动失败: %s\n", state.error().c_str());
    std::fflush(stderr);
    _exit(101);
  }
  CommandHost host{*state, runtime, main_executor};

  // Main-thread bookkeeping: answers still owed, and whether the input has ended.
  std::size_t in_flight = 0;
  bool input_ended = false;
  auto maybe_finish = [&] {
    if (input_ended && in_flight == 0) loop->quit();
  };

  auto handle_line = [&](const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    std::optional<Json> message = parse_json(line);
    Json id = nullptr;
    if (message && message->is_object() && message->contains("id")) id = (*message)["id"];
    if (!message || !message->is_object()) {
      write_line(answer_line(id, fail("vellora-cmd: the line is not a JSON object")));
      return;
    }
    auto name = message->find("name");
    if (name == message->end() || !name->is_string()) {
      write_line(answer_line(id, fail("vellora-cmd: \"name\" must be a string")));
      return;
    }
    Json args = Json::object();
    if (auto found = message->find("args"); found != message->end()) args = *found;
    ++in_flight;
    Reply reply = [&, id](Result<std::string> result) {
      write_line(answer_line(id, result));
      --in_flight;
      maybe_finish();
    };
    std::string command = name->get<std::string>();
    if (!invoke_handler(host, command, args, reply)) reply(fail(command_not_found_text(command)));
  };

  std::thread reader([loop, &handle_line, &input_ended, &maybe_finish] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      loop->post([&handle_line, line] { handle_line(line); });
    }
    loop->post([&input_ended, &maybe_finish] {
      input_ended = true;
      maybe_finish();
    });
  });
  reader.detach();

  loop->run();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

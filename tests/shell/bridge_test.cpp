// The page bridge end to end: the real ready step, the real web view under Xvfb and the tests' page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/command_table.h"
#include "page_files.h"
#include "shell/bridge.h"
#include "shell_harness.h"
#include "vellora/config.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;

// Starts the app after ShellTest's own setup, and does not start it if that setup failed fatally.
class BridgeTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    start_app();
  }
};

TEST_F(BridgeTest, FirstCommandOfThePageIsAnsweredWithTheStateInPlace) {
  // window.__firstAnswer is where the test page keeps the answer to its first command; an ok
  // answer holding an array, plus the courseware folder under the data folder, shows the state
  // existed before that command ran.
  Json first = eval("window.__firstAnswer");
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_TRUE(first["value"].is_array()) << first.dump();
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "data" / config::kAppId / "courseware"));
}

TEST_F(BridgeTest, BridgeObjectIsFrozenAndCannotBeReplaced) {
  // The script tries to replace the whole object and one of its methods, swallowing any throw,
  // then reports whether the object is frozen, is still the same object and still has all three
  // functions.
  Json facts = run_js(
      "const before = window.__vellora; try { window.__vellora = {}; } catch (e) {}"
      "try { window.__vellora.invoke = null; } catch (e) {}"
      "return { frozen: Object.isFrozen(window.__vellora), same: before === window.__vellora,"
      "  invoke: typeof window.__vellora.invoke, listen: typeof window.__vellora.listen,"
      "  channel: typeof window.__vellora.channel };");
  EXPECT_EQ(facts, Json({{"frozen", true},
                         {"same", true},
                         {"invoke", "function"},
                         {"listen", "function"},
                         {"channel", "function"}}));
}

TEST_F(BridgeTest, TheFourteenCommandsNeedNoPermission) {
  // The count pins the command table: adding or removing a command fails here until this test is
  // looked at again.
  ASSERT_EQ(command_entries().size(), 14u);
  for (const CommandEntry& entry : command_entries()) {
    // Empty arguments: most commands refuse them, but with their own decoder's text, never the ACL's.
    Json outcome = invoke(std::string(entry.name));
    // A command that succeeds even with empty arguments proves the point by itself.
    if (outcome["ok"] == true) continue;
    ASSERT_EQ(outcome["type"], "string") << entry.name;
    std::string error = outcome["error"];
    // Both texts come from the dispatcher rather than a command's decoder, so finding either means
    // the command was stopped before its own code ran.
    EXPECT_EQ(error.find("not allowed by ACL"), std::string::npos) << entry.name << ": " << error;
    EXPECT_EQ(error.find("not found"), std::string::npos) << entry.name << ": " << error;
  }
}

TEST_F(BridgeTest, UnknownNamesAreNotFound) {
  // Names must match exactly, so a different case, a trailing space or a bare plugin prefix each
  // miss.
  for (const char* name : {"nope", "List_Courseware_Cache", "list_courseware_cache ", "plugin"}) {
    Json outcome = invoke(name);
    EXPECT_EQ(
        outcome,
        Json({{"ok", false}, {"error", "Command " + std::string(name) + " not found"}, {"type", "string"}}));
  }
}

TEST_F(BridgeTest, OperationsOutsideThePermissionSetAreRefusedAsPlainStrings) {
  // Each name is an operation left out of the granted set; the label argument is supplied so that
  // a refusal cannot come from missing arguments.
  for (const char* name : {"plugin:window|close", "plugin:window|hide", "plugin:window|set_title",
                           "plugin:dialog|save", "plugin:shell|open", "plugin:opener|open_url",
                           "plugin:opener|open_path", "plugin:fs|read_file", "plugin:event"}) {
    Json outcome = invoke(name, Json{{"label", "main"}});
    EXPECT_EQ(outcome, Json({{"ok", false},
                             {"error", "Command " + std::string(name) + " not allowed by ACL"},
                             {"type", "string"}}));
  }
  // The window's own close operation was among those refused, so the window must still be there.
  EXPECT_TRUE(app_.window->alive());
}

TEST_F(BridgeTest, GrantedOperationsAnswer) {
  // Granted calls give the window's size and title and the app's identity; menu|new is recognised
  // but unsupported, so it gets its own text rather than an ACL or not-found error.
  EXPECT_EQ(invoke("plugin:window|inner_size")["value"], Json({{"width", 1366}, {"height", 850}}));
  EXPECT_EQ(invoke("plugin:window|title")["value"], "Vellora");
  EXPECT_EQ(invoke("plugin:window|is_minimized")["value"], false);
  EXPECT_EQ(invoke("plugin:app|version")["value"], "1.8.1");
  EXPECT_EQ(invoke("plugin:app|name")["value"], "Vellora");
  EXPECT_EQ(invoke("plugin:app|identifier")["value"], std::string(config::kAppId));
  EXPECT_EQ(invoke("plugin:menu|new")["error"], "Command plugin:menu|new is not supported");
  // The updater answers; a handle no check handed out installs nothing.
  EXPECT_EQ(invoke("plugin:updater|install", Json{{"rid", 999}})["error"], "暂时无法安装，请稍后重试。");
  // Download without onEvent fails while its arguments are decoded, before any handle is looked
  // up.
  EXPECT_EQ(invoke("plugin:updater|download", Json{{"rid", 1}})["error"],
            "invalid args for command plugin:updater|download: missing field `onEvent`");
}

TEST_F(BridgeTest, ListenReceivesEmittedEventsUntilUnlistened) {
  // The helper resolves only once the listener is registered, so the emit below cannot overtake
  // it.
  ASSERT_EQ(run_js("return await window.__test.listen('probe');"), true);
  EXPECT_EQ(invoke("plugin:event|emit", Json{{"event", "probe"}, {"payload", {{"n", 1}}}})["ok"], true);
  // Events reach the page asynchronously, so the test polls the page's event list.
  ASSERT_TRUE(spin_until([&] { return eval("window.__events.length").get<int>() == 1; }));
  Json event = eval("window.__events[0]");
  EXPECT_EQ(event["event"], "probe");
  EXPECT_EQ(event["payload"], Json({{"n", 1}}));
  EXPECT_TRUE(event["id"].is_number_integer());

  run_js("await window.__unlisten(); return true;");
  invoke("plugin:event|emit", Json{{"event", "probe"}, {"payload", 2}});
  invoke("plugin:window|title");  // one more round trip: a stray event would have arrived by now
  EXPECT_EQ(eval("window.__events.length"), 1);
  // An event name containing a space is refused by listen.
  EXPECT_EQ(invoke("plugin:event|listen", Json{{"event", "bad name"}, {"handler", 9}})["ok"], false);
}

TEST_F(BridgeTest, NativeEventsArriveInEmissionOrderAsData) {
  ASSERT_EQ(run_js("return await window.__test.listen('courseware-download-progress');"), true);
  constexpr int kCount = 300;
  EventEmitter emit = app_.state->emit;
  // The emitter is copied into a separate thread, so the events are sent from outside the main
  // loop; joining it before polling means every event has been handed over.
  std::thread worker([emit] {
    for (int i = 0; i < kCount; ++i)
      emit("courseware-download-progress", "{\"n\":" + std::to_string(i) + "}");
    // A payload that would be code if it were spliced into a script.
    emit("courseware-download-progress", R"({"s":"\"); window.__pwned = 1; (\"</script>"})");
  });
  worker.join();
  ASSERT_TRUE(spin_until([&] { return eval("window.__events.length").get<int>() == kCount + 1; }));
  // Each payload must carry its own index, so a reorder or a loss among the 300 fails the check.
  Json order = run_js("return window.__events.slice(0, -1).every((e, i) => e.payload.n === i);");
  EXPECT_EQ(order, true);
  EXPECT_EQ(eval("window.__events[window.__events.length - 1].payload.s"),
            "\"); window.__pwned = 1; (\"</script>");
  // The hostile text arrives intact as a string value and its would-be code never ran, so the
  // payload was delivered as data.
  EXPECT_EQ(eval("typeof window.__pwned"), "undefined");
}

TEST_F(BridgeTest, ChannelMessagesArriveInOrder) {
  // channel returns a descriptor whose __channel number is the id the native side addresses
  // messages to.
  Json channel = run_js(
      "window.__channelMessages = [];"
      "return window.__vellora.channel((message) => window.__channelMessages.push(message));");
  ASSERT_TRUE(channel["__channel"].is_number_integer()) << channel.dump();
  long long id = channel["__channel"];
  for (int i = 0; i < 20; ++i)
    app_.window->send_to_channel(id, "{\"event\":\"Progress\",\"data\":" + std::to_string(i) + "}");
  // Had it reached this callback, the every check below would fail on its missing data field.
  app_.window->send_to_channel(id + 1000, "{\"stray\":true}");  // no such channel: dropped
  ASSERT_TRUE(spin_until([&] { return eval("window.__channelMessages.length").get<int>() == 20; }));
  EXPECT_EQ(run_js("return window.__channelMessages.every((m, i) => m.data === i);"), true);
}

TEST_F(BridgeTest, CloseRequestGoesToAListeningPageAndASecondCloseCloses) {
  ASSERT_EQ(run_js("return await window.__test.listen('" + std::string(shell::kCloseRequestedEvent) + "');"),
            true);
  // With a page listening, the first close becomes an event for the page instead of closing the
  // window.
  gtk_window_close(window());
  ASSERT_TRUE(spin_until([&] { return eval("window.__events.length").get<int>() == 1; }));
  EXPECT_EQ(eval("window.__events[0].event"), std::string(shell::kCloseRequestedEvent));
  EXPECT_TRUE(app_.window->alive());
  EXPECT_FALSE(destroyed_);
  // The page did not answer: the next close closes as usual.
  gtk_window_close(window());
  EXPECT_TRUE(spin_until([&] { return destroyed_; }));
  EXPECT_FALSE(app_.window->alive());
  app_.window->bring_to_front();  // a hand-off after the window is gone does nothing
}

TEST_F(BridgeTest, CloseAfterThePageCrashedCloses) {
  ASSERT_EQ(run_js("return await window.__test.listen('" + std::string(shell::kCloseRequestedEvent) + "');"),
            true);
  bool terminated = false;
  // The + turns the captureless lambda into a plain function pointer that G_CALLBACK can take; the
  // handler only sets the local flag.
  g_signal_connect(view(), "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                   }),
                   &terminated);
  // With the page's process gone nobody can answer the close event, and this test expects the
  // close to go through without waiting for one.
  webkit_web_view_terminate_web_process(view());
  ASSERT_TRUE(spin_until([&] { return terminated; }));
  gtk_window_close(window());
  EXPECT_TRUE(spin_until([&] { return destroyed_; }));
}

TEST_F(BridgeTest, CloseWithoutListenerCloses) {
  gtk_window_close(window());
  EXPECT_TRUE(spin_until([&] { return destroyed_; }));
}

TEST_F(BridgeTest, PageDestroysTheWindow) {
  // The answer is sent before the window goes; the page goes with it, so only the destruction is seen.
  invoke_later("destroy", "plugin:window|destroy", Json{{"label", "main"}});
  EXPECT_TRUE(spin_until([&] { return destroyed_; }));
  EXPECT_FALSE(app_.window->alive());
}

TEST_F(BridgeTest, AutostartEntryIsWrittenQueriedAndRemoved) {
  // root_ is the harness's private folder tree; the autostart entry must land under its config
  // folder.
  std::filesystem::path file = root_ / "config" / "autostart" / "Vellora.desktop";
  EXPECT_EQ(invoke("plugin:autostart|is_enabled")["value"], false);
  ASSERT_EQ(invoke("plugin:autostart|enable")["ok"], true);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The entry's Exec line must quote the path of the running test binary, read from
  // /proc/self/exe.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.str().find("\nExec=\"" + exe + "\"\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\nName=Vellora\n"), std::string::npos) << text.str();
  EXPECT_EQ(invoke("plugin:autostart|is_enabled")["value"], true);
  ASSERT_EQ(invoke("plugin:autostart|disable")["ok"], true);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(invoke("plugin:autostart|is_enabled")["value"], false);
  EXPECT_EQ(invoke("plugin:autostart|disable")["ok"], true);  // nothing to remove is fine
}

TEST_F(BridgeTest, MessageDialogAnswersWhichButtonWasPressed) {
  // OK maps to true; cancelling or closing the dialog both map to false.
  const std::pair<int, bool> cases[] = {
      {GTK_RESPONSE_OK, true}, {GTK_RESPONSE_CANCEL, false}, {GTK_RESPONSE_DELETE_EVENT, false}};
  int round = 0;
  for (const auto& [response, expected] : cases) {
    std::string key = "m" + std::to_string(round++);
    invoke_later(key, "plugin:dialog|message",
                 Json{{"message", "现在关闭软件并安装新版本？"},
                      {"title", "重启并更新"},
                      {"okLabel", "重启并更新"},
                      {"cancelLabel", "稍后"}});
    GtkDialog* dialog = nullptr;
    // The dialog is created asynchronously after the call, so the test polls the toplevel windows
    // for it.
    ASSERT_TRUE(
        spin_until([&] { return (dialog = find_toplevel<GtkDialog>(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "重启并更新");
    gtk_dialog_response(dialog, response);
    // wait_pending returns the answer of the call started under the same key.
    Json outcome = wait_pending(key);
    EXPECT_EQ(outcome, Json({{"ok", true}, {"value", expected}})) << response;
  }
}

TEST_F(BridgeTest, FolderDialogAnswersTheFolderOrNull) {
  std::filesystem::path folder = root_ / "home" / "课件";
  std::filesystem::create_directories(folder);
  for (bool accept : {true, false}) {
    std::string key = accept ? "accept" : "cancel";
    invoke_later(key, "plugin:dialog|open",
                 Json{{"options",
                       {{"title", "选择默认上传目录"},
                        {"directory", true},
                        {"multiple", false},
                        {"defaultPath", folder.string()}}}});
    GtkDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until(
        [&] { return (dialog = find_toplevel<GtkDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
    // The directory option must turn into a folder chooser.
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    if (accept) {
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), folder.c_str());
      // The chooser applies the selection asynchronously, so the test waits until it reads back
      // before accepting; if it never does, the comparison of the answer below fails instead.
      spin_until([&] {
        char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        bool ready = chosen != nullptr && folder == chosen;
        g_free(chosen);
        return ready;
      });
    }
    gtk_dialog_response(dialog, accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    Json outcome = wait_pending(key);
    if (accept) {
      EXPECT_EQ(outcome, Json({{"ok", true}, {"value", folder.string()}}));
    } else {
      EXPECT_EQ(outcome, Json({{"ok", true}, {"value", nullptr}}));
    }
  }
}

TEST_F(BridgeTest, PageIsServedWithThePolicyPlusTheScriptHashes) {
  // The expected policy is the configured one with the hash of the test page's app.js inserted
  // right after script-src 'self'.
  std::string expected(config::kCsp);
  std::string self = "script-src 'self'";
  expected.replace(expected.find(self), self.size(),
                   self + " " + script_hash_source(test_page_file("/app.js")));
  Json served = run_js(
      "const page = await fetch('/index.html'); const style = await fetch('/style.css');"
      "return { page: page.headers.get('content-security-policy'), type: page.headers.get('content-type'),"
      "  style: style.headers.get('content-security-policy'), styleType: style.headers.get('content-type') "
      "};");
  EXPECT_EQ(served["page"], expected);
  EXPECT_EQ(served["type"], "text/html");
  // Only the HTML document carries the policy header; the stylesheet has none.
  EXPECT_EQ(served["style"], nullptr);
  EXPECT_EQ(served["styleType"], "text/css");
  Json missing =
      run_js("try { await fetch('/missing.js'); return 'loaded'; } catch (e) { return 'failed'; }");
  // A missing file makes fetch reject rather than resolve with an error status.
  EXPECT_EQ(missing, "failed");
}

TEST_F(BridgeTest, InlineScriptIsRefused) {
  // The page's own inline script never ran; one added now is refused and reported.
  EXPECT_EQ(eval("typeof window.__inlineRan"), "undefined");
  // The loop waits up to about 2 s (100 rounds of 20 ms) for the script-src violation report
  // before reading the results.
  Json refused = run_js(
      "const script = document.createElement('script'); script.textContent = 'window.__inlineLater = 1;';"
      "document.body.appendChild(script);"
      "for (let i = 0; i < 100 && !window.__violations.some((v) => v.directive.startsWith('script-src')); "
      "++i)"
      "  await new Promise((r) => setTimeout(r, 20));"
      "return { ran: typeof window.__inlineLater, reported: window.__violations.some((v) => "
      "v.directive.startsWith('script-src')) };");
  EXPECT_EQ(refused, Json({{"ran", "undefined"}, {"reported", true}})) << eval("window.__violations").dump();
  // Secure context: the page APIs that need one are there.
  EXPECT_EQ(eval("window.isSecureContext && typeof crypto.randomUUID === 'function'"), true);
}

TEST_F(BridgeTest, ConnectionOutsideConnectSrcIsRefusedBeforeItIsMade) {
  // A loopback listener on a port the system picks: if the web view ignored the policy, its
  // connection attempt would show up here.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/x";

  Json outcome = run_js("try { await fetch(args.url); return 'fetched'; } catch (e) { return 'refused'; }",
                        Json{{"url", url}});
  EXPECT_EQ(outcome, "refused");
  Json violation = run_js(
      "return window.__violations.some((v) => v.directive === 'connect-src' && "
      "v.blocked.startsWith(args.url.slice(0, 22)));",
      Json{{"url", url}});
  EXPECT_EQ(violation, true) << eval("window.__violations").dump();
  pollfd p{listener, POLLIN, 0};
  // No ready descriptor within 200 ms means no connection arrived.
  EXPECT_EQ(poll(&p, 1, 200), 0) << "the web view connected to an origin outside connect-src";
  close(listener);

  // The configured API origin is allowed by the policy (whether or not anything answers there).
  run_js("try { await fetch(args.url, { signal: AbortSignal.timeout(2000) }); } catch (e) {} return true;",
         Json{{"url", std::string(config::kApiOrigin) + "/v1/health"}});
  // Exactly one connect-src violation so far, the loopback one, so the request to the API origin
  // added none.
  EXPECT_EQ(run_js("return window.__violations.filter((v) => v.directive === 'connect-src').length;"), 1);
}

TEST_F(BridgeTest, PolicyAllowsDataImagesAndRefusesObjectsFramesAndForeignBase) {
  // Each load resolves with its event, 'error', or 'timeout' after 3 s, so a blocked load cannot
  // hang the script. The data: and blob: images must load; the frame, the object and the base
  // element must each leave a violation, and the base must not change document.baseURI.
  Json outcome = run_js(R"js(
    const load = (element, event) => new Promise((resolve) => {
      element.addEventListener(event, () => resolve(event), { once: true });
      element.addEventListener('error', () => resolve('error'), { once: true });
      setTimeout(() => resolve('timeout'), 3000);
    });
    const img = new Image();
    const pixel = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>');
    const imgLoaded = load(img, 'load');
    img.src = pixel;
    const blobImg = new Image();
    const blobLoaded = load(blobImg, 'load');
    blobImg.src = URL.createObjectURL(new Blob(['<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>'], { type: 'image/svg+xml' }));
    const frame = document.createElement('iframe');
    frame.src = '/index.html';
    document.body.appendChild(frame);
    const object = document.createElement('object');
    object.data = '/favicon.svg';
    document.body.appendChild(object);
    const base = document.createElement('base');
    base.href = 'https://127.0.0.1:9/';
    document.head.appendChild(base);
    const results = { img: await imgLoaded, blob: await blobLoaded };
    await new Promise((r) => setTimeout(r, 300));
    const directives = window.__violations.map((v) => v.directive);
    results.frame = directives.includes('frame-src');
    results.object = directives.includes('object-src');
    results.base = directives.includes('base-uri');
    results.baseUsed = document.baseURI.startsWith('https://127.0.0.1:9');
    return results;
  )js");
  EXPECT_EQ(outcome, Json({{"img", "load"},
                           {"blob", "load"},
                           {"frame", true},
                           {"object", true},
                           {"base", true},
                           {"baseUsed", false}}));
}

TEST_F(BridgeTest, LocalStorageIsKeptInTheDataFolder) {
  run_js("localStorage.setItem('vq-mode', 'classroom'); return true;");
  // The window and the state are dropped before the storage is looked for on disk.
  app_.window.reset();
  app_.state.reset();
  // The value reaches the web view's storage in the data folder.
  std::filesystem::path storage = root_ / "data" / config::kAppId / "webview";
  auto stored = [&] {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(storage, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      // A file or folder whose name starts with vellora_localhost counts as the stored value.
      if (it->path().filename().string().rfind("vellora_localhost", 0) == 0) return true;
    }
    return false;
  };
  // Writing can lag behind shutdown, so the wait allows up to 30 s.
  EXPECT_TRUE(spin_until(stored, 30s));
  // A new window over the same data folder, as after a restart, finds the value again.
  start_app();
  EXPECT_EQ(eval("localStorage.getItem('vq-mode')"), "classroom");
}

TEST_F(BridgeTest, PageStaysOnItsOwnOrigin) {
  std::string start = webkit_web_view_get_uri(view());
  EXPECT_EQ(start, "vellora://localhost/index.html");
  GList* before = gtk_window_list_toplevels();
  guint toplevels_before = g_list_length(before);
  g_list_free(before);
  // Three ways out are tried: a page navigation, a native load of a file URL and window.open;
  // afterwards the URI, the bridge object and the number of toplevel windows must all be as
  // before.
  run_js("window.location.href = 'https://127.0.0.1:9/elsewhere'; return true;");
  webkit_web_view_load_uri(view(), "file:///etc/hostname");
  // A null from window.open means no new window was made.
  Json opened = run_js("return window.open('vellora://localhost/index.html') === null;");
  EXPECT_EQ(opened, true);
  // A refused navigation leaves nothing to poll for, so a fixed wait gives it time to take effect
  // if it were going to.
  spin_for(300ms);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), start);
  EXPECT_EQ(eval("typeof window.__vellora"), "object");  // still the same document
  GList* toplevels = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(toplevels), toplevels_before);
  g_list_free(toplevels);
}

TEST_F(BridgeTest, MessagesThatDoNotComeFromTheInjectedScriptAreRefused) {
  // What a frame without the script's token could send: even the fourteen commands are refused.
  Json reply = run_js(
      "const text = await window.webkit.messageHandlers.vellora.postMessage("
      "  JSON.stringify({ name: 'list_courseware_cache', args: {} }));"
      "return JSON.parse(text);");
  // Unlike invoke's outcomes, a refusal sent straight to the message handler carries no type
  // field.
  EXPECT_EQ(reply, Json({{"ok", false}, {"error", "Command list_courseware_cache not allowed by ACL"}}));
  Json wrong = run_js(
      "const text = await window.webkit.messageHandlers.vellora.postMessage("
      "  JSON.stringify({ name: 'plugin:window|destroy', args: {}, token: 'guess' }));"
      "return JSON.parse(text);");
  // A guessed token is refused just like a missing one, and the window survives the destroy it
  // asked for.
  EXPECT_EQ(wrong, Json({{"ok", false}, {"error", "Command plugin:window|destroy not allowed by ACL"}}));
  EXPECT_TRUE(app_.window->alive());
}

}  // namespace
}  // namespace vellora::test

// The web view attacked from inside the page and from the machine: an embedded file opened as a document,
// page script after the bridge's token, a subframe, speculative connections, and the web process sandbox.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <utility>
#include <vector>

#include "shell/hardening.h"
#include "shell_harness.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;

// A TCP listener on 127.0.0.1 that only counts who connects to it.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Whether anyone connected within `wait` (a bounded poll on the listening socket).
  bool connected_within(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class HardeningTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    start_app();
  }
};

// An SVG of our own, opened as a page, would run its script with the bridge injected.
TEST_F(HardeningTest, EmbeddedFileThatIsNotHtmlIsNeverOpenedAsADocument) {
  for (const char* path : {"/favicon.svg", "/app.js", "/style.css"}) {
    webkit_web_view_load_uri(view(), (std::string("vellora://localhost") + path).c_str());
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view()); })) << path;
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), "vellora://localhost/index.html") << path;
    EXPECT_EQ(eval("typeof window.__svgScriptRan"), "undefined") << path;
    EXPECT_EQ(eval("window.__firstAnswer && window.__firstAnswer.ok"), true) << path;
  }
  // As an image it still shows.
  Json shown = run_js(
      "const img = new Image(); const done = new Promise((r) => { img.onload = () => r('load');"
      "  img.onerror = () => r('error'); }); img.src = '/favicon.svg'; return await done;");
  EXPECT_EQ(shown, "load");
}

TEST_F(HardeningTest, PageScriptNeverSeesTheBridgeMessage) {
  // Whatever the page hooks after start-up, the token's message passes none of its code.
  Json seen = run_js(R"js(
    const holders = [];
    const record = function () { holders.push(Object.keys(this)); return this; };
    Object.defineProperty(Object.prototype, 'toJSON', { value: record, configurable: true, writable: true });
    const stringify = JSON.stringify;
    JSON.stringify = (value, ...rest) => { holders.push(Object.keys(Object(value))); return stringify(value, ...rest); };
    Object.defineProperty(Object.prototype, 'token', { set(v) { holders.push(['token set', v]); }, configurable: true });
    const answer = await window.__test.call('list_courseware_cache', { probe: 1 });
    const plain = await window.__test.call('list_courseware_cache');
    delete Object.prototype.toJSON;
    delete Object.prototype.token;
    JSON.stringify = stringify;
    const sources = [window.__vellora.invoke, window.__vellora.listen, window.__vellora.channel].map(String).join('\n');
    return { answer: answer.ok, plain: plain.ok, holders, hexInSource: /[0-9a-f]{32}/.test(sources) };
  )js");
  EXPECT_EQ(seen["answer"], true) << seen.dump();
  EXPECT_EQ(seen["plain"], true) << seen.dump();
  for (const Json& keys : seen["holders"]) {
    std::string text = keys.dump();
    EXPECT_EQ(text.find("token"), std::string::npos) << text;
  }
  EXPECT_EQ(seen["hexInSource"], false);
}

TEST_F(HardeningTest, SubframeGetsNoBridgeAndItsOwnMessagesAreRefused) {
  Json frame = run_js(R"js(
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const inner = frame.contentWindow;
    const handler = inner.webkit && inner.webkit.messageHandlers && inner.webkit.messageHandlers.vellora;
    let reply = null;
    if (handler) {
      reply = JSON.parse(await handler.postMessage(JSON.stringify({ name: 'list_courseware_cache', args: {} })));
    }
    return { bridge: typeof inner.__vellora, reply };
  )js");
  EXPECT_EQ(frame["bridge"], "undefined");
  if (!frame["reply"].is_null()) {
    EXPECT_EQ(frame["reply"],
              Json({{"ok", false}, {"error", "Command list_courseware_cache not allowed by ACL"}}));
  }
}

TEST_F(HardeningTest, NoSpeculativeConnectionToAnOriginOutsideConnectSrc) {
  Listener preconnect, dns, prefetch, preload;
  run_js(
      "for (const [rel, href] of args.links) { const link = document.createElement('link'); link.rel = rel;"
      "  link.href = href; if (rel === 'preload') link.as = 'fetch'; document.head.appendChild(link); }"
      "return true;",
      Json{{"links",
            {{"preconnect", preconnect.origin()},
             {"dns-prefetch", dns.origin()},
             {"prefetch", prefetch.origin() + "/x"},
             {"preload", preload.origin() + "/y"}}}});
  invoke("plugin:window|title");  // a round trip: the links have been processed
  EXPECT_FALSE(preconnect.connected_within(500ms)) << "rel=preconnect reached a foreign origin";
  EXPECT_FALSE(dns.connected_within(50ms)) << "rel=dns-prefetch reached a foreign origin";
  EXPECT_FALSE(prefetch.connected_within(50ms)) << "rel=prefetch reached a foreign origin";
  EXPECT_FALSE(preload.connected_within(50ms)) << "rel=preload reached a foreign origin";

  // A clicked link to another origin goes nowhere, not even to a handshake while its navigation is decided.
  Listener clicked;
  run_js(
      "const a = document.createElement('a'); a.href = args.url; a.textContent = 'away';"
      "document.body.appendChild(a); a.click(); return true;",
      Json{{"url", clicked.origin() + "/away"}});
  EXPECT_FALSE(clicked.connected_within(500ms)) << "a clicked link opened a connection";
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), "vellora://localhost/index.html");
}

TEST_F(HardeningTest, WebProcessRunsInTheSandboxWhereItCanStart) {
  std::string reason = shell::web_sandbox_unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << "no sandbox on this machine: " << reason;
  EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(view())));
  // The web process of our view lives in a PID namespace of its own.
  pid_t own = getpid();
  auto parent_of = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return pid_t{0};
    int parent = 0;
    char state = 0;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent);
    return pid_t(parent);
  };
  auto pid_namespace = [](pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", error).string();
  };
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    // The process itself, not the bwrap that started it (whose command line names it too).
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind("WebKitWebProces", 0) != 0) continue;
    bool ours = false;
    for (pid_t up = parent_of(pid); up > 1 && !ours; up = parent_of(up)) ours = up == own;
    if (!ours) continue;
    found = true;
    EXPECT_NE(pid_namespace(pid), pid_namespace(own)) << "web process " << pid << " is not sandboxed";
  }
  EXPECT_TRUE(found) << "no web process of this test found";
}

TEST(WebSandbox, SaysWhyItCannotStart) {
  TempDir temp("vellora-sandbox");
  EXPECT_NE(shell::web_sandbox_unavailable_reason((temp / "missing-bwrap").string()).find("not installed"),
            std::string::npos);
  // A bubblewrap that cannot make namespaces (as without user namespaces) says so on its error output.
  std::filesystem::path fake = temp / "bwrap";
  std::ofstream(fake) << "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  EXPECT_EQ(shell::web_sandbox_unavailable_reason(fake.string()),
            "bubblewrap: bwrap: No permissions to create new namespace");
}

// The web view carries the teacher's sign-in and access token: it speaks TLS 1.2 at least. Each case
// loads a page from a loopback server that speaks one version only, in a second web view of the program's
// own web context (its network process) in a real window; the same certificate loads over TLS 1.2, so a
// refusal is the version's.
class WebTlsTest : public ShellTest {
 protected:
  void SetUp() override {}  // each case starts with the priority it needs (start_with)
  // user_priority: what the user set in the environment (null: nothing).
  void start_with(const char* user_priority) {
    if (user_priority != nullptr) {
      setenv("G_TLS_GNUTLS_PRIORITY", user_priority, 1);
    } else {
      unsetenv("G_TLS_GNUTLS_PRIORITY");
    }
    // As main does, before the toolkit and the web view's processes start.
    shell::require_modern_web_tls();
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    start_app();
  }
  void TearDown() override {
    if (probe_window_ != nullptr) gtk_widget_destroy(probe_window_);
    ShellTest::TearDown();
    unsetenv("G_TLS_GNUTLS_PRIORITY");
  }

  // "loaded", "certificate refused" or "failed: <WebKit's error>", for a page of a server that speaks only
  // `version`.
  std::string load_over(int version) {
    TlsServer server;
    server.only_tls_version(version);
    CannedAnswer page;
    page.body = "<!doctype html><title>probe</title><p>probe</p>";
    page.content_type = "text/html";
    server.answer("GET", "/probe", page);

    WebKitWebContext* context = webkit_web_view_get_context(view());
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_file(test_ca().server_cert_file.c_str(), &error);
    EXPECT_NE(certificate, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    if (certificate == nullptr) return "no certificate";
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
    g_object_unref(certificate);

    if (probe_window_ == nullptr) {
      probe_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      probe_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
      gtk_container_add(GTK_CONTAINER(probe_window_), GTK_WIDGET(probe_view_));
      gtk_window_set_default_size(GTK_WINDOW(probe_window_), 400, 300);
      gtk_widget_show_all(probe_window_);
    }
    struct Outcome {
      std::string text;
    } outcome;
    gulong failed =
        g_signal_connect(probe_view_, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* e, gpointer data) {
                           auto* o = static_cast<Outcome*>(data);
                           if (o->text.empty()) o->text = std::string("failed: ") + (e ? e->message : "?");
                           return TRUE;
                         }),
                         &outcome);
    gulong tls = g_signal_connect(
        probe_view_, "load-failed-with-tls-errors",
        G_CALLBACK(+[](WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
          auto* o = static_cast<Outcome*>(data);
          if (o->text.empty()) o->text = "certificate refused";
          return TRUE;
        }),
        &outcome);
    gulong changed = g_signal_connect(probe_view_, "load-changed",
                                      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                        auto* o = static_cast<Outcome*>(data);
                                        if (event == WEBKIT_LOAD_FINISHED && o->text.empty())
                                          o->text = "loaded";
                                      }),
                                      &outcome);
    webkit_web_view_load_uri(probe_view_, server.url("/probe").c_str());
    EXPECT_TRUE(spin_until([&] { return !outcome.text.empty(); }, std::chrono::seconds(120)));
    for (gulong handler : {failed, tls, changed}) g_signal_handler_disconnect(probe_view_, handler);
    // The page came over TLS only when the server saw its request.
    if (outcome.text == "loaded") {
      EXPECT_EQ(server.request_count(), 1u);
    } else if (outcome.text.starts_with("failed")) {
      EXPECT_EQ(server.request_count(), 0u);
    }
    // Nothing of this load may be in flight when the server goes.
    webkit_web_view_stop_loading(probe_view_);
    return outcome.text;
  }

  void expect_loads(const std::vector<std::pair<int, bool>>& cases) {
    for (const auto& [version, loads] : cases) {
      std::string outcome = load_over(version);
      if (loads) {
        EXPECT_EQ(outcome, "loaded") << "version 0x" << std::hex << version;
      } else {
        EXPECT_TRUE(outcome.starts_with("failed: "))
            << "version 0x" << std::hex << version << ": " << outcome;
      }
    }
  }

  GtkWidget* probe_window_ = nullptr;
  WebKitWebView* probe_view_ = nullptr;
};

// The web view's network process reads the priority once, so each of these runs in its own process (as
// CTest runs every case).
TEST_F(WebTlsTest, RefusesTls10And11AndSpeaksTls12And13) {
  start_with(nullptr);
  expect_loads(
      {{TLS1_VERSION, false}, {TLS1_1_VERSION, false}, {TLS1_2_VERSION, true}, {TLS1_3_VERSION, true}});
}

TEST_F(WebTlsTest, AUserPriorityThatAllowsTls11StillRefusesIt) {
  start_with("NORMAL:%COMPAT:+VERS-TLS1.1:+VERS-TLS1.0");
  expect_loads({{TLS1_1_VERSION, false}, {TLS1_2_VERSION, true}});
}

TEST_F(WebTlsTest, AStricterUserPriorityStaysStricter) {
  start_with("NORMAL:-VERS-TLS1.2");  // TLS 1.3 only
  expect_loads({{TLS1_2_VERSION, false}, {TLS1_3_VERSION, true}});
}

TEST(WebTlsPriority, KeepsTheUsersChoiceAndRemovesTheOldVersionsOnce) {
  const std::string without = ":-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1:-VERS-DTLS1.0";
  struct Case {
    const char* user;
    std::string priority;
  };
  const Case cases[] = {
      {nullptr, "NORMAL:%COMPAT" + without},
      {"", "NORMAL:%COMPAT" + without},
      {"SECURE256:+VERS-TLS1.1", "SECURE256:+VERS-TLS1.1" + without},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::web_tls_priority(c.user), c.priority) << (c.user ? c.user : "(unset)");
    // A program started from one that already set it (a restart after an update) adds nothing.
    EXPECT_EQ(shell::web_tls_priority(c.priority.c_str()), c.priority);
  }
}

}  // namespace
}  // namespace vellora::test

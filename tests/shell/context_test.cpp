// The compiled-in context and the shell's portable pieces: permission set, origins, policy, asset table,
// bridge messages, hand-off messages and the start-at-login entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lib/startup.h"
#include "page_files.h"
#include "shell/assets.h"
#include "shell/autostart.h"
#include "shell/bridge.h"
#include "shell/permissions.h"
#include "shell/single_instance.h"
#include "support/temp_dir.h"
#include "vellora/config.h"

namespace vellora::shell {
namespace {

using test::script_hash_source;
using test::test_page_file;

// The grant list is pinned exactly: 102 entries, tied to the single window "main", and the
// per-plugin counts below add up to that same total (8+3+2+4+5+22+8+1+12+4+4+29 = 102), so adding
// or dropping one grant means editing both numbers and the map.
TEST(PermissionSet, GrantsExactlyTheResolvedOperationsToWindowMain) {
  PermissionSet set = main_window_permissions();
  EXPECT_EQ(set.identifier, "main-window");
  ASSERT_EQ(set.operations.size(), 102u);
  // Taken together, is_sorted and an adjacent_find that reaches the end show the list is strictly
  // ascending, so each operation appears exactly once.
  EXPECT_TRUE(std::is_sorted(set.operations.begin(), set.operations.end()));
  EXPECT_EQ(std::adjacent_find(set.operations.begin(), set.operations.end()), set.operations.end());
  ASSERT_EQ(set.windows.size(), 1u);
  EXPECT_EQ(set.windows[0], "main");

  std::map<std::string, int> per_plugin;
  for (std::string_view op : set.operations) {
    std::string_view plugin, operation;
    // Each grant must split into plugin and operation, so a malformed entry fails here and the
    // message names it.
    ASSERT_TRUE(split_plugin_name(op, plugin, operation)) << op;
    ++per_plugin[std::string(plugin)];
  }
  std::map<std::string, int> expected = {{"app", 8},   {"autostart", 3}, {"dialog", 2},  {"event", 4},
                                         {"image", 5}, {"menu", 22},     {"path", 8},    {"resources", 1},
                                         {"tray", 12}, {"updater", 4},   {"webview", 4}, {"window", 29}};
  EXPECT_EQ(per_plugin, expected);
}

// is_granted needs all three to match: a granted operation, the "main" window and the app origin;
// any one mismatch refuses the call.
TEST(PermissionSet, ChecksOperationWindowAndOrigin) {
  PermissionSet set = main_window_permissions();
  struct Case {
    const char* operation;
    const char* window;
    const char* origin;
    bool granted;
  };
  // Matching is exact on bytes: the trailing space and the capital "Event" cases are refused, so
  // names are neither trimmed nor case-folded.
  const Case cases[] = {
      {"plugin:event|listen", "main", "vellora://localhost", true},
      {"plugin:event|unlisten", "main", "vellora://localhost", true},
      {"plugin:dialog|open", "main", "vellora://localhost", true},
      {"plugin:dialog|message", "main", "vellora://localhost", true},
      {"plugin:autostart|enable", "main", "vellora://localhost", true},
      {"plugin:updater|download", "main", "vellora://localhost", true},
      {"plugin:window|destroy", "main", "vellora://localhost", true},
      {"plugin:window|inner_size", "main", "vellora://localhost", true},
      // Not granted at all.
      {"plugin:window|close", "main", "vellora://localhost", false},
      {"plugin:window|hide", "main", "vellora://localhost", false},
      {"plugin:window|set_title", "main", "vellora://localhost", false},
      {"plugin:dialog|save", "main", "vellora://localhost", false},
      {"plugin:shell|open", "main", "vellora://localhost", false},
      {"plugin:opener|open_url", "main", "vellora://localhost", false},
      {"plugin:event|listen ", "main", "vellora://localhost", false},
      {"plugin:Event|listen", "main", "vellora://localhost", false},
      // Granted operations from another window or another origin.
      {"plugin:event|listen", "other", "vellora://localhost", false},
      {"plugin:event|listen", "main", "https://127.0.0.1:8443", false},
      {"plugin:event|listen", "main", "http://127.0.0.1:5173", false},
      {"plugin:event|listen", "main", "vellora://evil", false},
      {"plugin:event|listen", "main", "", false},
  };
  // The streamed operation, window and origin show which row broke without any need to count the
  // table.
  for (const Case& c : cases) {
    EXPECT_EQ(is_granted(set, c.operation, c.window, c.origin), c.granted)
        << c.operation << " " << c.window << " " << c.origin;
  }
  // The refusal text is built from the operation name alone, with no reference to the window or
  // origin that was asked about.
  EXPECT_EQ(acl_refusal_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

// origin_of lowercases the scheme and host, keeps a port and drops path, query and fragment. It
// returns empty for user-info with "@" and for file, about and data URLs, and an empty origin is
// never granted.
TEST(Origins, AreSchemeAndAuthorityOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"vellora://localhost/index.html", "vellora://localhost"},
      {"VELLORA://LocalHost/a?b#c", "vellora://localhost"},
      {"vellora://localhost", "vellora://localhost"},
      {"https://127.0.0.1:8443/v1/x", "https://127.0.0.1:8443"},
      {"vellora://localhost@evil/x", ""},
      {"file:///etc/passwd", ""},
      {"about:blank", ""},
      {"data:text/html,x", ""},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

// Hashes are appended in the given order to the end of the script-src directive, and every other
// directive stays as it was. With no hashes the policy is returned unchanged. A policy that lacks
// script-src gets a new "script-src 'self' ..." directive joined with "; ".
TEST(Policy, ScriptHashesJoinScriptSrcOnly) {
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(
      policy_with_script_hashes(config::kCsp, hashes),
      "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' " +
          std::string(config::kApiOrigin) + " " + std::string(config::kUpdateOrigin) +
          "; object-src 'none'; base-uri 'self'; frame-src 'none'");
  EXPECT_EQ(policy_with_script_hashes(config::kCsp, {}), config::kCsp);
  EXPECT_EQ(policy_with_script_hashes("default-src 'self'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

// Each of the four page files must be present with its content type and must decompress to the
// original bytes. app.js is the only script, so exactly one hash is collected.
TEST(AssetTable, HoldsEveryPageFileCompressedWithItsScriptHash) {
  AssetTable table = test_page_assets();
  const std::pair<const char*, const char*> files[] = {{"/index.html", "text/html"},
                                                       {"/app.js", "text/javascript"},
                                                       {"/style.css", "text/css"},
                                                       {"/favicon.svg", "image/svg+xml"}};
  ASSERT_EQ(table.assets.size(), std::size(files));
  for (const auto& [path, type] : files) {
    const Asset* asset = find_asset(table, path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->content_type, type);
    Result<std::string> bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes.ok()) << path;
    std::string original = test_page_file(path);
    EXPECT_EQ(*bytes, original) << path;
    // The bound lets a compressed copy be up to 15 bytes larger than its source, so small files
    // that do not shrink still pass.
    EXPECT_LT(asset->brotli.size(), original.size() + 16) << path;
  }
  ASSERT_EQ(table.script_hashes.size(), 1u);
  EXPECT_EQ(table.script_hashes[0], script_hash_source(test_page_file("/app.js")));
}

// A request whose last segment has no extension goes to /index.html, and so do the empty path, "/"
// and trailing slashes. Files match exactly and case matters. Paths with "..", names below a file
// and unknown names give null instead of falling back to the index.
TEST(AssetTable, RoutesWithoutExtensionToIndexAndRefusesUnknownFiles) {
  AssetTable table = test_page_assets();
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},        {"", "/index.html"},           {"/classroom", "/index.html"},
      {"/a/b/", "/index.html"},    {"/style.css", "/style.css"},  {"/missing.js", nullptr},
      {"/../index.html", nullptr}, {"/index.html/x.js", nullptr}, {"/INDEX.HTML", nullptr},
  };
  for (const auto& [request, key] : cases) {
    const Asset* asset = find_asset(table, request);
    if (key == nullptr) {
      EXPECT_EQ(asset, nullptr) << request;
    } else {
      ASSERT_NE(asset, nullptr) << request;
      EXPECT_EQ(asset->path, key) << request;
    }
  }
}

// A stream that will not decompress must be reported as a failure, so no partial or garbled bytes
// get served.
TEST(AssetTable, CorruptBytesFailInsteadOfServingGarbage) {
  const unsigned char junk[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  Asset asset{"/x.js", "text/javascript", junk, 100};
  EXPECT_FALSE(decompress_asset(asset).ok());
}

// A message must be a JSON object with a string "name". "args" defaults to an empty object when
// absent, and "token" is read as a string.
TEST(BridgeMessages, ParseAndReply) {
  auto message = parse_bridge_message(R"({"name":"list_courseware_cache","args":{"a":1},"token":"t"})");
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->name, "list_courseware_cache");
  EXPECT_EQ(message->args, Json({{"a", 1}}));
  EXPECT_EQ(message->token, "t");
  auto no_args = parse_bridge_message(R"({"name":"x"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->args, Json::object());
  // Refused inputs: empty text, an array, a non-string name, a missing name and text that starts
  // with a UTF-8 byte-order mark.
  for (const char* bad : {"", "[]", "{\"name\":1}", "{\"args\":{}}", "\xef\xbb\xbf{\"name\":\"x\"}"}) {
    EXPECT_FALSE(parse_bridge_message(bad).ok()) << bad;
  }

  // A success embeds the answer text as raw JSON under "value". A failure puts its text under
  // "error" as a JSON string, escaping quotes and newlines while keeping non-ASCII characters as
  // UTF-8.
  EXPECT_EQ(reply_text(std::string("[1,2]")), R"({"ok":true,"value":[1,2]})");
  EXPECT_EQ(reply_text(std::string("null")), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_text(fail("Command x not found")), R"({"ok":false,"error":"Command x not found"})");
  EXPECT_EQ(reply_text(fail("引号\"与\n换行")), "{\"ok\":false,\"error\":\"引号\\\"与\\n换行\"}");
  // An answer that is not JSON never reaches the page as code or as something it cannot parse.
  EXPECT_EQ(reply_text(std::string("1); alert(1")), R"({"ok":false,"error":"invalid native answer"})");
  // The commands' own writer's text is sent as it is; only text from elsewhere is checked.
  EXPECT_EQ(reply_text(std::string("[1,2]"), AnswerSource::json_writer), R"({"ok":true,"value":[1,2]})");
  // Failures are shaped the same way whichever source is named.
  EXPECT_EQ(reply_text(fail("x"), AnswerSource::json_writer), R"({"ok":false,"error":"x"})");
}

// split_plugin_name needs the "plugin:" prefix, a non-empty plugin, a "|" and a non-empty
// operation; it returns false otherwise.
TEST(BridgeMessages, PluginNamesAndEventNames) {
  std::string_view plugin, operation;
  ASSERT_TRUE(split_plugin_name("plugin:dialog|open", plugin, operation));
  EXPECT_EQ(plugin, "dialog");
  EXPECT_EQ(operation, "open");
  for (const char* bad :
       {"plugin:dialog", "plugin:|open", "plugin:dialog|", "dialog|open", "list_courseware_cache"}) {
    EXPECT_FALSE(split_plugin_name(bad, plugin, operation)) << bad;
  }
  // Event names are refused when empty or when they contain spaces, quotes, parentheses or
  // semicolons.
  EXPECT_TRUE(valid_event_name("courseware-download-progress"));
  EXPECT_TRUE(valid_event_name(kCloseRequestedEvent));
  EXPECT_FALSE(valid_event_name(""));
  EXPECT_FALSE(valid_event_name("a b"));
  EXPECT_FALSE(valid_event_name("x\");alert(1);//"));
  // Tokens are 32 characters, and two calls in a row must differ.
  EXPECT_EQ(random_token().size(), 32u);
  EXPECT_NE(random_token(), random_token());
}

// The layout is a 4-byte header, then the working directory and the arguments joined by "|", then
// a NUL; the size check adds 4 and 1 to the joined text.
TEST(Handoff, CarriesWorkingDirectoryAndArgumentsJoinedByBars) {
  std::string message = encode_handoff("/home/t", {"/usr/bin/vellora", "--x"});
  ASSERT_EQ(message.size(), 4 + std::string("/home/t|/usr/bin/vellora|--x").size() + 1);
  EXPECT_EQ(message.substr(0, 4), std::string("\x06\x06\x00\x00", 4));  // 1542 little-endian
  EXPECT_EQ(message.substr(4), std::string("/home/t|/usr/bin/vellora|--x") + '\0');
  Handoff decoded;
  ASSERT_TRUE(decode_handoff(message, decoded));
  EXPECT_EQ(decoded.cwd, "/home/t");
  EXPECT_EQ(decoded.args, (std::vector<std::string>{"/usr/bin/vellora", "--x"}));

  // "|" inside an argument cannot be told apart; the receiver ignores the arguments anyway.
  ASSERT_TRUE(decode_handoff(encode_handoff("", {"a|b"}), decoded));
  EXPECT_EQ(decoded.cwd, "");
  EXPECT_EQ(decoded.args, (std::vector<std::string>{"a", "b"}));

  // decode_handoff refuses a changed header byte, a message without its closing NUL and input
  // longer than kHandoffMaxBytes.
  std::string wrong_kind = message;
  wrong_kind[0] = 7;
  EXPECT_FALSE(decode_handoff(wrong_kind, decoded));
  EXPECT_FALSE(decode_handoff(message.substr(0, message.size() - 1), decoded));  // no NUL
  EXPECT_FALSE(decode_handoff(std::string(kHandoffMaxBytes + 1, 'a'), decoded));
}

// The path is wrapped in double quotes, and each quote, "$", backtick and backslash gains a
// backslash that is then doubled again. A quote therefore becomes two backslashes and the quote,
// and one backslash becomes four. "%" is doubled.
TEST(Autostart, ExecQuotesThePathPerTheDesktopEntryRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/vellora", R"("/usr/bin/vellora")"}, {"/opt/My Apps/vellora", R"("/opt/My Apps/vellora")"},
      {"/opt/a\"b/v", R"("/opt/a\\"b/v")"},          {"/opt/$HOME/v", R"("/opt/\\$HOME/v")"},
      {"/opt/`id`/v", R"("/opt/\\`id\\`/v")"},       {"/opt/a\\b/v", R"("/opt/a\\\\b/v")"},
      {"/opt/100%/v", R"("/opt/100%%/v")"},
  };
  for (const auto& [path, exec] : cases) {
    auto quoted = desktop_exec_value(path);
    ASSERT_TRUE(quoted.ok()) << path;
    EXPECT_EQ(*quoted, exec) << path;
  }
  // A newline cannot be written into a single entry line, so the call fails instead of quoting it.
  EXPECT_FALSE(desktop_exec_value("/opt/a\nb").ok());
}

// Only keys in the [Desktop Entry] group count. Hidden=true, with or without spaces around "=", or
// X-GNOME-Autostart-enabled=false turns the entry off. The same keys under another group or in a
// comment line are ignored.
TEST(Autostart, EnabledUnlessHiddenOrSwitchedOff) {
  const std::filesystem::path exe = "/opt/vellora/vellora";
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nExec=\"/opt/vellora/vellora\"\n", true},
      {"[Desktop Entry]\nExec=\"/opt/vellora/vellora\"\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\nExec=\"/opt/vellora/vellora\"\n", false},
      {"[Desktop Entry]\nHidden=false\nExec=\"/opt/vellora/vellora\"\n", true},
      {"[Desktop Entry]\nExec=\"/opt/vellora/vellora\"\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=\"/opt/vellora/vellora\"\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nExec=\"/opt/vellora/vellora\"\n[Desktop Action x]\nHidden=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\nExec=\"/opt/vellora/vellora\"\n", true},
  };
  for (const auto& [text, enabled] : cases) EXPECT_EQ(entry_text_enabled(text, exe), enabled) << text;
}

// The entry is on only if Exec names this executable by itself, quoted or unquoted, or through a
// link to the same file. Extra arguments, a wrapper command, an unclosed quote, an empty or
// missing Exec and a bare name all read as off.
TEST(Autostart, OnOnlyWhenTheEntryStartsThisExecutable) {
  test::TempDir dir;
  const std::filesystem::path exe = dir / "vellora";
  { std::ofstream(exe) << "#!/bin/sh\n"; }
  std::filesystem::create_symlink(exe, dir / "link");
  { std::ofstream(dir / "other") << "#!/bin/sh\n"; }
  // The temp directory's real path goes into each Exec line so that both the link and the
  // exact-file comparisons resolve on disk.
  const std::string d = dir.path().native();
  const std::pair<std::string, bool> cases[] = {
      {"Exec=\"" + d + "/vellora\"", true},
      {"Exec=" + d + "/vellora", true},
      {"Exec=\"" + d + "/link\"", true},  // a link to this very file
      {"Exec=\"" + d + "/other\"", false},
      {"Exec=/usr/bin/vellora", false},
      {"Exec=\"" + d + "/vellora\" --hidden", false},
      {"Exec=env \"" + d + "/vellora\"", false},
      {"Exec=\"" + d + "/vellora", false},  // quote left open
      {"Exec=", false},
      {"Name=Vellora", false},  // no Exec at all
      {"Exec=vellora", false},
  };
  for (const auto& [line, enabled] : cases) {
    EXPECT_EQ(entry_text_enabled("[Desktop Entry]\n" + line + "\n", exe), enabled) << line;
  }

  // What enable_autostart writes reads back as on, for paths that need every escape.
  for (const char* path : {"/opt/My Apps/vellora", "/opt/a\"b$c`d/v", "/opt/a\\b/100%/v"}) {
    AutostartEntry entry{dir / "Vellora.desktop", path, "Vellora"};
    auto exec = desktop_exec_value(entry.executable);
    ASSERT_TRUE(exec.ok()) << path;
    EXPECT_TRUE(entry_text_enabled(desktop_entry_text(entry, *exec), path)) << path;
    EXPECT_FALSE(entry_text_enabled(desktop_entry_text(entry, *exec), "/opt/vellora")) << path;
  }

  // The file on disk: another program's entry under the same name is not ours.
  AutostartEntry entry{dir / "autostart" / "Vellora.desktop", exe, "Vellora"};
  ASSERT_TRUE(enable_autostart(entry).ok());
  auto ours = autostart_enabled(entry);
  ASSERT_TRUE(ours.ok()) << ours.error();
  EXPECT_TRUE(*ours);
  { std::ofstream(entry.file) << "[Desktop Entry]\nType=Application\nName=Vellora\nExec=/usr/bin/true\n"; }
  auto theirs = autostart_enabled(entry);
  ASSERT_TRUE(theirs.ok()) << theirs.error();
  EXPECT_FALSE(*theirs);
}

// The context brings together the compiled-in version, the window geometry and start URL, the icon
// and the permission set; the same 102 grants are checked again through it.
TEST(Context, BuildsFromTheCompiledInRecord) {
  auto context = generate_context(test_page_assets());
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->version, "1.8.1");
  EXPECT_EQ(context->window.label, "main");
  EXPECT_EQ(context->window.title, "Vellora");
  EXPECT_EQ(context->window.width, 1366);
  EXPECT_EQ(context->window.height, 850);
  EXPECT_EQ(context->window.min_width, 1024);
  EXPECT_EQ(context->window.min_height, 650);
  EXPECT_EQ(context->start_url, "vellora://localhost/index.html");
  // The icon is 1024 bytes of RGBA, which is 256 pixels at four bytes each.
  EXPECT_EQ(context->icon_rgba.size(), 1024u);
  EXPECT_EQ(context->permissions.operations.size(), 102u);
  // An empty asset table makes generation fail, so the shell cannot start without page files.
  EXPECT_FALSE(generate_context(AssetTable{}).ok());
}

}  // namespace
}  // namespace vellora::shell

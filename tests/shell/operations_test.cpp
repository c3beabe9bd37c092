// The shell's own operations: the table and the permission set agree, arguments are decoded strictly, and
// a dialog's call is settled however the dialog ends.
#include <algorithm>
#include <string>

#include "shell/operations.h"
#include "shell/permissions.h"
#include "shell_harness.h"

namespace vellora::test {
namespace {

using shell::main_window_permissions;

// Each operation granted by the main window's permission set must be handled in exactly one place:
// the answered table or one of the two refusal lists. EXPECT_NE on the two booleans fails when
// neither holds and also when both do. The second loop checks the reverse direction, that nothing
// answered lacks a grant.
TEST(ShellOperations, EveryGrantedOperationIsAnsweredOrRefusedOnPurpose) {
  std::vector<std::string_view> table = shell::shell_operation_names();
  // Both binary_search calls depend on sorted input, the table here and the permission set's
  // operations below.
  ASSERT_TRUE(std::is_sorted(table.begin(), table.end()));
  shell::PermissionSet set = main_window_permissions();
  for (std::string_view op : set.operations) {
    bool in_table = std::binary_search(table.begin(), table.end(), op);
    bool refused = shell::shell_operation_not_supported(op) || shell::shell_operation_not_built(op);
    EXPECT_NE(in_table, refused) << op << (in_table ? " is both answered and refused" : " is not handled");
  }
  for (std::string_view op : table) {
    EXPECT_TRUE(std::binary_search(set.operations.begin(), set.operations.end(), op))
        << op << " is answered but the permission set does not grant it";
  }
}

class OperationsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    start_app();
  }
};

// Each error is the command prefix followed by the decoder's own text. For example, an integer 5
// given for "message" yields "invalid type: integer `5`, expected a string". A missing required
// field and a bad event name are reported in the same form.
TEST_F(OperationsTest, ArgumentsOfTheWrongTypeFailWithTheDecodersText) {
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"plugin:dialog|message", Json{{"message", 5}},
       "invalid args for command plugin:dialog|message: invalid type: integer `5`, expected a string"},
      {"plugin:dialog|message", Json{{"title", "t"}},
       "invalid args for command plugin:dialog|message: missing field `message`"},
      {"plugin:dialog|message", Json{{"message", "m"}, {"okLabel", true}},
       "invalid args for command plugin:dialog|message: invalid type: boolean `true`, expected a string"},
      {"plugin:dialog|open", Json{{"options", {{"directory", "yes"}}}},
       "invalid args for command plugin:dialog|open: invalid type: string \"yes\", expected a boolean"},
      {"plugin:event|listen", Json{{"event", "x"}, {"handler", "1"}},
       "invalid args for command plugin:event|listen: invalid type: string \"1\", expected an id"},
      {"plugin:event|emit", Json{{"event", "bad name"}},
       "invalid args for command plugin:event|emit: invalid event name"},
  };
  for (const Case& c : cases) {
    Json outcome = invoke(c.name, c.args);
    EXPECT_EQ(outcome["ok"], false) << c.name << " " << c.args;
    EXPECT_EQ(outcome["error"], c.error) << c.args;
  }
  // Nothing was shown for a malformed call.
  EXPECT_EQ(find_toplevel<GtkDialog>(GTK_TYPE_MESSAGE_DIALOG), nullptr);
}

// invoke_later starts the call without waiting for it, so the test can reach the dialog.
// Destroying the dialog gives no button response, yet the pending call "m" must still settle with
// an error rather than stay open.
TEST_F(OperationsTest, DialogDestroyedUnansweredSettlesItsCall) {
  invoke_later("m", "plugin:dialog|message", Json{{"message", "仍要继续吗？"}, {"cancelLabel", "取消"}});
  GtkDialog* dialog = nullptr;
  ASSERT_TRUE(
      spin_until([&] { return (dialog = find_toplevel<GtkDialog>(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  Json outcome = wait_pending("m");
  EXPECT_EQ(outcome["ok"], false);
  EXPECT_EQ(outcome["error"], "the dialog was closed without an answer");
}

}  // namespace
}  // namespace vellora::test

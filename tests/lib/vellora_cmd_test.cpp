// Drives the built vellora-cmd over its JSON lines, the way integration tests and the browser harness do.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/json.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using std::chrono::milliseconds;

// Path of the built command tool, fixed by the build-directory macro; every test runs this binary
// as a separate process rather than calling its code.
const char* kBinary = VELLORA_BINARY_DIR "/tools/vellora-cmd/vellora-cmd";

// Fixture that starts the binary with a private home directory, writes JSON lines to its stdin and
// gathers what it prints, one answer per line.
class VelloraCmdTest : public ::testing::Test {
 protected:
  // Each start aims the API origin at an https address on loopback port 1 and appends this
  // process's pid to the app id, so parallel runs of the suite use distinct ids; extra arguments
  // go after these defaults.
  std::unique_ptr<test::ChildProcess> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {kBinary, "--api-origin", "https://127.0.0.1:1", "--app-id",
                                     "com.vellora.test.cmd" + std::to_string(::getpid())};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // HOME and the XDG data and config folders all point into the fixture's temporary directory,
    // so the tool's stored state starts empty in every test.
    auto environment = test::environment_with({{"HOME", home_.string()},
                                               {"XDG_DATA_HOME", (home_ / "data").string()},
                                               {"XDG_CONFIG_HOME", (home_ / "config").string()}});
    return test::ChildProcess::spawn(argv, environment);
  }

  // Sends the lines, ends the input and collects every output line until the output ends.
  std::vector<std::string> run(const std::vector<std::string>& lines, int& exit_code) {
    auto child = start();
    EXPECT_TRUE(child);
    if (!child) return {};
    for (const std::string& line : lines) EXPECT_TRUE(child->write_line(line));
    child->close_stdin();
    std::vector<std::string> output;
    // One overall 60-second deadline; each read waits at most a second, so a silent child is
    // checked for exit about once a second.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child->read_line(milliseconds(1000));
      // A missed read while the child still runs just loops; once it has exited, the loop below
      // drains lines still buffered in the pipe with 100 ms reads before the exit code is
      // returned.
      if (line) {
        output.push_back(*line);
      } else if (auto code = child->wait_exit(milliseconds(0))) {
        while (auto rest = child->read_line(milliseconds(100))) output.push_back(*rest);
        exit_code = *code;
        return output;
      }
    }
    // Reached only when the deadline passes with the child still running; -1 tells the caller's
    // checks that no exit code was seen.
    ADD_FAILURE() << "vellora-cmd did not end; stderr: " << child->stderr_text();
    exit_code = -1;
    return output;
  }

  // The answers by id (as compact JSON text of the id).
  static std::map<std::string, Json> by_id(const std::vector<std::string>& output) {
    // Keys are the id serialized as compact JSON: numeric 1 becomes "1", the string four becomes
    // "\"four\"" with its quotes, and a null id becomes "null".
    std::map<std::string, Json> answers;
    for (const std::string& line : output) {
      auto value = parse_json(line);
      EXPECT_TRUE(value && value->is_object()) << line;
      // Lines without an id are skipped; a repeated id fails the test, except null, which several
      // malformed lines may share, the last one overwriting the earlier ones in the map.
      if (!value || !value->contains("id")) continue;
      std::string id = *dump_json((*value)["id"]);
      EXPECT_TRUE(id == "null" || !answers.count(id)) << "answered twice: " << line;
      answers[id] = *value;
    }
    return answers;
  }

  // temp_ is declared before home_, so it is constructed first and home_ can bind to its path;
  // swapping the two declarations would bind the reference to an object not yet built.
  test::TempDir temp_{"vellora-cmd"};
  const std::filesystem::path& home_ = temp_.path();
};

// Expected shape of a refused command, compared after without_id so that only ok and error take
// part.
Json failure(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

Json without_id(Json answer) {
  answer.erase("id");
  return answer;
}

TEST_F(VelloraCmdTest, AnswersEachLineWithTheExactTextsAndExitsAtEndOfInput) {
  // A well-formed UUID, used twice in request four so the only thing wrong there is the count:
  // four elements where five are expected.
  const std::string u = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  int exit_code = -1;
  auto output = run(
      {
          R"({"id":1,"name":"no_such_command","args":{}})",
          R"({"id":2,"name":"Load_device_identity","args":{}})",
          R"({"id":3,"name":"pause_courseware_download","args":{}})",
          R"({"id":"four","name":"download_courseware","args":{"request":[")" + u + R"(",")" + u +
              R"(","a","b"]}})",
          R"({"id":5,"name":"classroom_event_wait","args":{"request":{"cursor":1,"waitSeconds":30.0}}})",
          R"({"id":6,"name":"prune_courseware_cache","args":{"maxBytes":1.5,"protectedVersionIds":null}})",
          "",
          "not json",
          R"({"id":7})",
          R"([1,2])",
      },
      exit_code);
  // Exit code 0 although every command failed: refusals are answers on stdout, not process errors.
  EXPECT_EQ(exit_code, 0);
  auto answers = by_id(output);
  EXPECT_EQ(without_id(answers["1"]), failure("Command no_such_command not found"));
  // A capitalized name gets the same not-found text as an unknown one.
  EXPECT_EQ(without_id(answers["2"]), failure("Command Load_device_identity not found"));
  EXPECT_EQ(without_id(answers["3"]),
            failure("invalid args `publicationId` for command `pause_courseware_download`: command "
                    "pause_courseware_download missing required key publicationId"));
  // The id four is a JSON string, so its key in by_id keeps the quotes.
  EXPECT_EQ(
      without_id(answers["\"four\""]),
      failure("invalid args `request` for command `download_courseware`: invalid length 4, expected struct "
              "DownloadRequest with 5 elements"));
  EXPECT_EQ(without_id(answers["5"]),
            failure("invalid args `request` for command `classroom_event_wait`: invalid type: integer `1`, "
                    "expected a string"));
  EXPECT_EQ(
      without_id(answers["6"]),
      failure("invalid args `maxBytes` for command `prune_courseware_cache`: invalid type: floating point "
              "`1.5`, expected u64"));
  // Only ok is checked for the id-only line and for the answers under null.
  ASSERT_TRUE(answers.count("7"));
  EXPECT_EQ(answers["7"]["ok"], false);
  ASSERT_TRUE(answers.count("null"));
  EXPECT_EQ(answers["null"]["ok"], false);
  // One answer a line; the two malformed lines without an id answer with id null; the blank line is skipped.
  EXPECT_EQ(output.size(), 9u);
}

// Every body reached with valid arguments answers once, and none answers that it is not built.
TEST_F(VelloraCmdTest, EveryBodyIsReachedAndAnswers) {
  const std::string u = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Each argument set here parses, so any failure must come from the command's body rather than
  // from argument checking.
  const std::vector<std::pair<std::string, std::string>> invocations = {
      {"pause_courseware_download", R"({"publicationId":")" + u + R"("})"},
      {"resume_courseware_download", R"({"publicationId":")" + u + R"("})"},
      {"list_courseware_cache", "{}"},
      {"prune_courseware_cache", R"({"maxBytes":0,"protectedVersionIds":[]})"},
      {"open_courseware", R"({"path":"/nowhere/x.pdf"})"},
      {"cancel_classroom_event_wait", R"({"requestId":"r"})"},
  };
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < invocations.size(); ++i) {
    lines.push_back(R"({"id":)" + std::to_string(i) + R"(,"name":")" + invocations[i].first + R"(","args":)" +
                    invocations[i].second + "}");
  }
  int exit_code = -1;
  auto answers = by_id(run(lines, exit_code));
  EXPECT_EQ(exit_code, 0);
  // An ok answer passes; a failure passes only if its text starts neither with "invalid args" nor
  // with "NATIVE_NOT_IMPLEMENTED" (rfind with position 0 returns 0 exactly when the text starts
  // with the prefix).
  for (std::size_t i = 0; i < invocations.size(); ++i) {
    const std::string& name = invocations[i].first;
    ASSERT_TRUE(answers.count(std::to_string(i))) << name;
    const Json& answer = answers[std::to_string(i)];
    if (answer["ok"] == true) continue;
    std::string text = answer["error"].get<std::string>();
    EXPECT_NE(text.rfind("invalid args", 0), 0u) << name << ": " << text;
    EXPECT_NE(text.rfind("NATIVE_NOT_IMPLEMENTED", 0), 0u) << name << ": " << text;
  }
}

// Two hundred commands go in and the input closes at once; odd ids are event waits and even ids
// identity requests, all with invalid arguments, and every one must be answered before the exit
// with 0.
TEST_F(VelloraCmdTest, CommandsInFlightAtEndOfInputAreAllAnswered) {
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    lines.push_back(i % 2 ? R"({"id":)" + std::to_string(i) + R"(,"name":"classroom_event_wait","args":{}})"
                          : R"({"id":)" + std::to_string(i) +
                                R"(,"name":"establish_device_identity","args":{"request":7}})");
  }
  int exit_code = -1;
  auto answers = by_id(run(lines, exit_code));
  EXPECT_EQ(exit_code, 0);
  ASSERT_EQ(answers.size(), 200u);
  EXPECT_EQ(without_id(answers["1"]),
            failure("invalid args `request` for command `classroom_event_wait`: command "
                    "classroom_event_wait missing required key request"));
  EXPECT_EQ(without_id(answers["0"]),
            failure("invalid args `request` for command `establish_device_identity`: "
                    "invalid type: integer `7`, expected struct IdentityRequest"));
}

TEST_F(VelloraCmdTest, EmptyInputExitsZeroWithoutOutput) {
  int exit_code = -1;
  auto output = run({}, exit_code);
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(output.empty());
}

// One run adds an unknown option, the other an http origin; with stdin closed at once, each must
// end on its own within 10 seconds with exit code 2.
TEST_F(VelloraCmdTest, RefusesUnknownOptionsAndPlainHttpOrigins) {
  for (std::vector<std::string> extra : {std::vector<std::string>{"--insecure", "1"},
                                         std::vector<std::string>{"--api-origin", "http://127.0.0.1:1"}}) {
    auto child = start(extra);
    ASSERT_TRUE(child);
    child->close_stdin();
    auto code = child->wait_exit(milliseconds(10000));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 2) << extra[0];
  }
}

}  // namespace
}  // namespace vellora

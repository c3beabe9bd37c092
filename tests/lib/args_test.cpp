// One table of raw argument texts through the readers of every argument form, with the exact answer each
// gives: the decoded value (rendered as text) or the complete failure text.
#include "lib/args.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "lib/command_table.h"

namespace vellora {
namespace {

// Builds one table answer. When the status is truthy it calls `value` and prefixes "ok ";
// otherwise it returns the status's error text unchanged. `value` runs only on success, which is
// what lets the readers' lambdas dereference their results. For example, a decoded wait request
// becomes "ok r1|10|30".
std::string render(const Status& status, const std::function<std::string()>& value) {
  return status ? "ok " + value() : status.error();
}

// Reduces any Result to a Status so that render treats every reader alike. A failed result passes
// its failure through, and a successful one yields a default Status, which the table's "ok" rows
// require to count as success.
template <class T>
Status status_of(const Result<T>& result) {
  if (!result) return result.failure();
  return {};
}

// Renders a decoded JSON body as text by dereferencing dump_json's result without a check. The
// expected answers show that the dump lists object keys sorted, so {"b":1,"a":[2]} comes back as
// {"a":[2],"b":1}.
std::string dumped(const Json& value) { return *dump_json(value); }

// Each reader of the table, with the command it reads for; the value is rendered field by field with "|".
const std::map<std::string, std::function<std::string(const Json&)>>& readers() {
  // Built once on first use, as a function-local static. The keys are what Case::reader names, and
  // a name not in the map makes `at` throw in the test body. Each lambda passes the command name
  // that the reader puts in its failure text, so the prefix constants below must match these
  // names.
  static const std::map<std::string, std::function<std::string(const Json&)>> table = {
      {"event_wait",
       [](const Json& a) {
         // The argument key `request` is chosen by the reader itself. Only the command name comes
         // from here, which gives failures the kEw prefix.
         auto r = args::arg_classroom_event_wait_request(a, "classroom_event_wait");
         return render(status_of(r), [&] {
           // Fields come in declaration order: requestId, cursor, waitSeconds. wait_seconds goes
           // through std::to_string, so the largest-u64 row prints all 20 digits.
           return r->request_id + "|" + r->cursor + "|" + std::to_string(r->wait_seconds);
         });
       }},
      {"download",
       [](const Json& a) {
         auto r = args::arg_download_request(a, "download_courseware");
         return render(status_of(r), [&] {
           // Both UUIDs render through to_string, which the rows show as lowercase hyphenated text
           // whatever form was read. Uppercase, braced, urn-prefixed or bare 32-digit input all
           // come back as kU or kV.
           return r->publication_id.to_string() + "|" + r->version_id.to_string() + "|" + r->original_name +
                  "|" + r->sha256 + "|" + std::to_string(r->size_bytes);
         });
       }},
      {"identity",
       [](const Json& a) {
         auto r = args::arg_identity_request(a, "establish_device_identity");
         // An absent idempotencyKey leaves the last field empty, so a request with a null body
         // renders as "ok f|null|".
         return render(status_of(r),
                       [&] { return r->flow + "|" + dumped(r->body) + "|" + r->idempotency_key; });
       }},
      {"api",
       [](const Json& a) {
         auto r = args::arg_classroom_api_request(a, "classroom_api_request");
         return render(status_of(r), [&] {
           // The body is optional. The rows show that an absent body and a null body both read as
           // empty and render "none", while a present false stays a value and renders "false".
           return r->method + "|" + r->path + "|" + (r->body ? dumped(*r->body) : "none") + "|" +
                  r->idempotency_key;
         });
       }},
      {"pause",
       [](const Json& a) {
         // Reads the single top-level key publicationId; failures carry the kPause prefix.
         auto r = args::arg_publication_id(a, "pause_courseware_download");
         return render(status_of(r), [&] { return r->to_string(); });
       }},
      {"max_bytes",
       [](const Json& a) {
         // Reads maxBytes as u64. A float such as 1073741824.0 is refused even though it holds a
         // whole number.
         auto r = args::arg_max_bytes(a, "prune_courseware_cache");
         return render(status_of(r), [&] { return std::to_string(*r); });
       }},
      {"protected",
       [](const Json& a) {
         auto r = args::arg_protected_version_ids(a, "prune_courseware_cache");
         return render(status_of(r), [&] {
           // The count comes first so that an empty list still gives a distinct answer, "ok 0".
           // Two ids give "ok 2|<first>|<second>", in the array's order.
           std::string text = std::to_string(r->size());
           for (const Uuid& id : *r) text += "|" + id.to_string();
           return text;
         });
       }},
      {"path",
       [](const Json& a) {
         // arg_string takes the key explicitly, and that key is what appears in backticks in the
         // failure prefix, as in "invalid args `path` for command `open_courseware`".
         auto r = args::arg_string(a, "open_courseware", "path");
         return render(status_of(r), [&] { return *r; });
       }},
      {"kind",
       [](const Json& a) {
         auto r = args::arg_string(a, "delete_device_token", "kind");
         return render(status_of(r), [&] { return *r; });
       }},
      {"request_id",
       [](const Json& a) {
         // The key is the camel-case requestId. The rows show that an empty string is accepted and
         // renders as "ok " with nothing after it.
         auto r = args::arg_string(a, "cancel_classroom_event_wait", "requestId");
         return render(status_of(r), [&] { return *r; });
       }},
  };
  return table;
}

struct Case {
  const char* reader;  // a key of readers(), or "dispatch:<command name>"
  const char* args;    // raw JSON text of the argument object
  // The whole answer: "ok " plus the rendered value, a reader's complete failure text, or, for
  // dispatch rows, "handled" or the not-found text.
  std::string expected;
};

// Lets gtest print a parameter as its reader and raw text when a row fails, instead of a byte dump
// of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.reader << " " << c.args; }

// Each prefix is the reader's fixed wrapper around its detail: "invalid args `<key>` for command
// `<command>`: ". The key names the argument and the command is the name passed in readers(), so
// rows append only the detail.
const std::string kEw = "invalid args `request` for command `classroom_event_wait`: ";
const std::string kDl = "invalid args `request` for command `download_courseware`: ";
const std::string kId = "invalid args `request` for command `establish_device_identity`: ";
const std::string kApi = "invalid args `request` for command `classroom_api_request`: ";
const std::string kPause = "invalid args `publicationId` for command `pause_courseware_download`: ";
const std::string kMax = "invalid args `maxBytes` for command `prune_courseware_cache`: ";
const std::string kProt = "invalid args `protectedVersionIds` for command `prune_courseware_cache`: ";
// kU and kV are the lowercase hyphenated renderings expected after any accepted input form of
// these two UUIDs.
const std::string kU = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kV = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Each Case in the table below becomes its own test instance.
class ArgsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ArgsTest, AnswersExactly) {
  const Case& c = GetParam();
  // The case text is parsed first, and the assertion separates a row whose text is not JSON from a
  // reader failure. A top-level null or array still parses and reaches the reader, which then
  // reports the key as missing.
  std::optional<Json> args = parse_json(c.args);
  ASSERT_TRUE(args.has_value()) << "the case's text is not JSON: " << c.args;
  std::string reader = c.reader;
  std::string answer;
  // rfind at position 0 only checks for the prefix, so a reader name starting with "dispatch:"
  // goes to the command table instead of readers().
  if (reader.rfind("dispatch:", 0) == 0) {
    // 9 is the length of "dispatch:". So "dispatch:" alone yields the empty name, and
    // "dispatch:load_device_identity " keeps its trailing space.
    std::string name = reader.substr(9);
    // Only whether the name is in the table matters here: the host is default-built and the reply
    // drops its answer. An unhandled name gets the not-found text, e.g. "Command download not
    // found".
    bool handled = invoke_handler(CommandHost{}, name, *args, [](Result<std::string>) {});
    answer = handled ? "handled" : command_not_found_text(name);
  } else {
    // at() throws for a reader name missing from readers(), and gtest reports that as a failure of
    // this row.
    answer = readers().at(reader)(*args);
  }
  EXPECT_EQ(answer, c.expected) << c.reader << " " << c.args;
}

// The rows pin several reader rules. An array form must have exactly the declared count: too few
// names the expected count, and too many says "fewer elements". Duplicate object keys keep the
// last value ("ok b|c|1"). Object fields are checked in the byte order of their names, so cursor
// false is reported ahead of requestId 1, and a failing value is reported ahead of a missing
// field. 18446744073709551616 exceeds the largest u64, so it is read as floating point and fails
// as `1.8446744073709552e19`.
INSTANTIATE_TEST_SUITE_P(
    RawJson, ArgsTest,
    ::testing::Values(
        // ClassroomEventWaitRequest: object and array forms.
        Case{"event_wait", R"({"request":{"requestId":"r1","cursor":"10","waitSeconds":30,"extra":[1]}})",
             "ok r1|10|30"},
        Case{"event_wait", R"({"request":["r1","10",30]})", "ok r1|10|30"},
        Case{"event_wait", R"({"request":["r1","10"]})",
             kEw + "invalid length 2, expected struct ClassroomEventWaitRequest with 3 elements"},
        Case{"event_wait", R"({"request":[]})",
             kEw + "invalid length 0, expected struct ClassroomEventWaitRequest with 3 elements"},
        Case{"event_wait", R"({"request":["r1","10",30,null]})",
             kEw + "invalid length 4, expected fewer elements in array"},
        Case{"event_wait", R"({"request":["r1",10,30]})",
             kEw + "invalid type: integer `10`, expected a string"},
        Case{"event_wait", R"({"request":{"requestId":"r"}})", kEw + "missing field `cursor`"},
        Case{"event_wait", R"({"request":{}})", kEw + "missing field `requestId`"},
        Case{"event_wait", R"({"request":{"requestid":"r","cursor":"c","waitSeconds":1}})",
             kEw + "missing field `requestId`"},
        Case{"event_wait", R"({"request":{"requestId":"a","requestId":"b","cursor":"c","waitSeconds":1}})",
             "ok b|c|1"},
        // Keys are visited in byte order: cursor < requestId < waitSeconds, whatever the text's order.
        Case{"event_wait", R"({"request":{"waitSeconds":"x","requestId":1,"cursor":false}})",
             kEw + "invalid type: boolean `false`, expected a string"},
        Case{"event_wait", R"({"request":{"waitSeconds":"x","requestId":1}})",
             kEw + "invalid type: integer `1`, expected a string"},
        Case{"event_wait", R"({"request":{"waitSeconds":-2,"requestId":"r"}})",
             kEw + "invalid value: integer `-2`, expected u64"},
        // Failing values win over missing fields.
        Case{"event_wait", R"({"request":{"waitSeconds":1.5}})",
             kEw + "invalid type: floating point `1.5`, expected u64"},
        Case{"event_wait", R"({"request":null})",
             kEw + "invalid type: null, expected struct ClassroomEventWaitRequest"},
        Case{"event_wait", R"({"request":"x"})",
             kEw + "invalid type: string \"x\", expected struct ClassroomEventWaitRequest"},
        Case{"event_wait", R"({"request":7})",
             kEw + "invalid type: integer `7`, expected struct ClassroomEventWaitRequest"},
        Case{"event_wait", R"({"request":true})",
             kEw + "invalid type: boolean `true`, expected struct ClassroomEventWaitRequest"},
        Case{"event_wait", R"({})", kEw + "command classroom_event_wait missing required key request"},
        Case{"event_wait", R"({"Request":["r","c",1]})",
             kEw + "command classroom_event_wait missing required key request"},
        Case{"event_wait", R"([["r","c",1]])",
             kEw + "command classroom_event_wait missing required key request"},
        // u64 forms.
        Case{"event_wait", R"({"request":["r","c",0]})", "ok r|c|0"},
        Case{"event_wait", R"({"request":["r","c",18446744073709551615]})", "ok r|c|18446744073709551615"},
        Case{"event_wait", R"({"request":["r","c",18446744073709551616]})",
             kEw + "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",30.0]})",
             kEw + "invalid type: floating point `30.0`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",1e2]})",
             kEw + "invalid type: floating point `100.0`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",0.0001]})",
             kEw + "invalid type: floating point `0.0001`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",1e-7]})",
             kEw + "invalid type: floating point `1e-7`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",-0.0]})",
             kEw + "invalid type: floating point `-0.0`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",1.5e300]})",
             kEw + "invalid type: floating point `1.5e300`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",1e15]})",
             kEw + "invalid type: floating point `1000000000000000.0`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",1e16]})",
             kEw + "invalid type: floating point `1e16`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",123.456e5]})",
             kEw + "invalid type: floating point `12345600.0`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",12345678901234567890123]})",
             kEw + "invalid type: floating point `1.2345678901234568e22`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",1e17]})",
             kEw + "invalid type: floating point `1e17`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",-1]})", kEw + "invalid value: integer `-1`, expected u64"},
        Case{"event_wait", R"({"request":["r","c",-9223372036854775808]})",
             kEw + "invalid value: integer `-9223372036854775808`, expected u64"},
        Case{"event_wait", R"({"request":["r","c","30"]})",
             kEw + "invalid type: string \"30\", expected u64"},
        Case{"event_wait", R"({"request":["r","c","a\"b\\c\n\u0001"]})",
             kEw + "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected u64"},
        Case{"event_wait", R"({"request":["r","c",null]})", kEw + "invalid type: null, expected u64"},
        Case{"event_wait", R"({"request":["r","c",[30]]})", kEw + "invalid type: sequence, expected u64"},
        Case{"event_wait", R"({"request":["r","c",{}]})", kEw + "invalid type: map, expected u64"},
        // DownloadRequest: the UUID forms, byte-order visit over declaration order.
        Case{
            "download",
            R"({"request":{"publicationId":"67E55044-10B1-426F-9247-BB680E5FE0C8","versionId":"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}","originalName":"课件.pptx","sha256":"ab","sizeBytes":12}})",
            "ok " + kU + "|" + kV + "|课件.pptx|ab|12"},
        Case{
            "download",
            R"({"request":["67e5504410b1426f9247bb680e5fe0c8","urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","n","s",0]})",
            "ok " + kU + "|" + kV + "|n|s|0"},
        Case{"download",
             R"({"request":["67e5504410b1426f9247bb680e5fe0c8","0f1e2d3c4b5a69788796a5b4c3d2e1f0","n","s"]})",
             kDl + "invalid length 4, expected struct DownloadRequest with 5 elements"},
        Case{"download", R"({"request":{"publicationId":"nope","originalName":7}})",
             kDl + "invalid type: integer `7`, expected a string"},
        Case{"download", R"({"request":{"publicationId":"nope","sha256":"s"}})",
             kDl + "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 4"},
        Case{"download", R"({"request":{"publicationId":5}})",
             kDl + "invalid type: integer `5`, expected a formatted UUID string"},
        Case{
            "download",
            R"({"request":{"publicationId":"67e55044-10b1-426f-9247-bb680e5fe0c8","originalName":"n","sha256":"s","sizeBytes":1}})",
            kDl + "missing field `versionId`"},
        Case{"download", R"({"request":{"a":1}})", kDl + "missing field `publicationId`"},
        // IdentityRequest: body required but may be null; idempotencyKey optional.
        Case{"identity", R"({"request":{"flow":"teacher.login"}})", kId + "missing field `body`"},
        Case{"identity", R"({"request":["teacher.login",null]})", "ok teacher.login|null|"},
        Case{"identity", R"({"request":{"flow":"f","body":null}})", "ok f|null|"},
        Case{"identity", R"({"request":{"flow":"f","body":{"b":1,"a":[2]},"idempotencyKey":"k-1"}})",
             R"(ok f|{"a":[2],"b":1}|k-1)"},
        Case{"identity", R"({"request":["f"]})",
             kId + "invalid length 1, expected struct IdentityRequest with 3 elements"},
        Case{"identity", R"({"request":["f",1,"k","x"]})",
             kId + "invalid length 4, expected fewer elements in array"},
        Case{"identity", R"({"request":{"flow":"f","body":1,"idempotencyKey":null}})",
             kId + "invalid type: null, expected a string"},
        Case{"identity", R"({"request":{"body":1}})", kId + "missing field `flow`"},
        // ClassroomApiRequest: body absent or null is none.
        Case{"api", R"({"request":{"method":"GET","path":"/classes"}})", "ok GET|/classes|none|"},
        Case{"api", R"({"request":{"method":"GET","path":"/classes","body":null}})", "ok GET|/classes|none|"},
        Case{"api", R"({"request":["POST","/p"]})", "ok POST|/p|none|"},
        Case{"api", R"({"request":["POST","/p",null,"key"]})", "ok POST|/p|none|key"},
        Case{"api", R"({"request":["POST","/p",{"z":0,"a":false}]})", R"(ok POST|/p|{"a":false,"z":0}|)"},
        Case{"api", R"({"request":{"method":"PUT","path":"/p","body":false}})", "ok PUT|/p|false|"},
        Case{"api", R"({"request":["GET"]})",
             kApi + "invalid length 1, expected struct ClassroomApiRequest with 4 elements"},
        Case{"api", R"({"request":["GET","/p",null,"k",5]})",
             kApi + "invalid length 5, expected fewer elements in array"},
        Case{"api", R"({"request":{"path":"/p"}})", kApi + "missing field `method`"},
        Case{"api", R"({"request":{"method":"GET","path":["/p"]}})",
             kApi + "invalid type: sequence, expected a string"},
        // publicationId: the four UUID forms in either case.
        Case{"pause", R"({"publicationId":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", "ok " + kU},
        Case{"pause", R"({"publicationId":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", "ok " + kU},
        Case{"pause", R"({"publicationId":"67E5504410B1426F9247BB680E5FE0C8"})", "ok " + kU},
        Case{"pause", R"({"publicationId":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})", "ok " + kU},
        Case{"pause", R"({"publicationId":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})", "ok " + kU},
        Case{"pause", R"({"publicationId":"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"})",
             kPause + "UUID parsing failed: invalid prefix: expected `urn:uuid:`"},
        Case{"pause", R"({"publicationId":"garbage"})",
             kPause + "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 7"},
        Case{"pause", R"({"publicationId":"67e55044-10b1-426f-9247-bb680e5fe0cx"})",
             kPause + "UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `x` at 36"},
        Case{"pause", R"({"publicationId":null})",
             kPause + "invalid type: null, expected a formatted UUID string"},
        Case{"pause", R"({"publicationId":["67e55044-10b1-426f-9247-bb680e5fe0c8"]})",
             kPause + "invalid type: sequence, expected a formatted UUID string"},
        Case{"pause", R"({})",
             kPause + "command pause_courseware_download missing required key publicationId"},
        Case{"pause", R"({"publicationid":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
             kPause + "command pause_courseware_download missing required key publicationId"},
        Case{"pause", R"(null)",
             kPause + "command pause_courseware_download missing required key publicationId"},
        // prune_courseware_cache's two arguments.
        Case{"max_bytes", R"({"maxBytes":1073741824})", "ok 1073741824"},
        Case{"max_bytes", R"({"maxBytes":1073741824.0})",
             kMax + "invalid type: floating point `1073741824.0`, expected u64"},
        Case{"max_bytes", R"({"maxBytes":-1})", kMax + "invalid value: integer `-1`, expected u64"},
        Case{"max_bytes", R"({"protectedVersionIds":[]})",
             kMax + "command prune_courseware_cache missing required key maxBytes"},
        Case{"protected", R"({"protectedVersionIds":[]})", "ok 0"},
        Case{
            "protected",
            R"({"protectedVersionIds":["67E5504410B1426F9247BB680E5FE0C8","0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"]})",
            "ok 2|" + kU + "|" + kV},
        Case{"protected", R"({"protectedVersionIds":null})",
             kProt + "invalid type: null, expected a sequence"},
        Case{"protected", R"({"protectedVersionIds":{}})", kProt + "invalid type: map, expected a sequence"},
        Case{"protected", R"({"protectedVersionIds":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
             kProt + "invalid type: string \"67e55044-10b1-426f-9247-bb680e5fe0c8\", expected a sequence"},
        Case{"protected", R"({"protectedVersionIds":["67e55044-10b1-426f-9247-bb680e5fe0c8",5,"bad"]})",
             kProt + "invalid type: integer `5`, expected a formatted UUID string"},
        Case{"protected", R"({"protectedVersionIds":["bad",5]})",
             kProt + "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 3"},
        // Plain string arguments.
        Case{"path", R"({"path":"/home/u/课件.pdf"})", "ok /home/u/课件.pdf"},
        Case{"path", R"({"path":5})",
             "invalid args `path` for command `open_courseware`: invalid type: integer `5`, expected a "
             "string"},
        Case{"kind", R"({})",
             "invalid args `kind` for command `delete_device_token`: command delete_device_token missing "
             "required key kind"},
        Case{"kind", R"({"kind":{"k":1}})",
             "invalid args `kind` for command `delete_device_token`: invalid type: map, expected a string"},
        Case{"request_id", R"({"requestId":["a"]})",
             "invalid args `requestId` for command `cancel_classroom_event_wait`: invalid type: sequence, "
             "expected a string"},
        Case{"request_id", R"({"requestId":""})", "ok "},
        // Names are matched exactly.
        Case{"dispatch:Load_device_identity", "{}", "Command Load_device_identity not found"},
        Case{"dispatch:LOAD_DEVICE_IDENTITY", "{}", "Command LOAD_DEVICE_IDENTITY not found"},
        Case{"dispatch:load_device_identity ", "{}", "Command load_device_identity  not found"},
        Case{"dispatch:download", "{}", "Command download not found"},
        Case{"dispatch:plugin:opener|open_path", "{}", "Command plugin:opener|open_path not found"},
        Case{"dispatch:", "{}", "Command  not found"}));

}  // namespace
}  // namespace vellora

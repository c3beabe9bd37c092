/*
 * Tests read_record, which fills a record from a JSON object or array through a table of Field
 * entries, each giving a member name, whether it is required and a reader bound to a member by
 * into(). read_sample parses with parse_json, which also collects repeated member names into
 * DuplicateMembers, and hands them to read_record in a DuplicateCheck together with the record's
 * JSON pointer, so only repeats at that record's own place count. Each outcome becomes one line of
 * text, so a case is one string comparison.
 */
#include "platform/record_decode.h"

#include <gtest/gtest.h>

namespace vellora::decode {
namespace {

// A record shaped like the ones read from files: a required string, an optional flag, any JSON value.
struct Sample {
  std::string name;
  bool flag = false;
  Json extra;
};

// Reader for the extra field that accepts any JSON value unchanged.
Result<Json> any(const Json& value) { return value; }

std::string read_sample(const std::string& text, const std::string& pointer = "") {
  DuplicateMembers duplicates;
  std::optional<Json> parsed = parse_json(text, &duplicates);
  if (!parsed) return "not JSON";
  // For a non-empty pointer the record is read from that nested value, and the same pointer tells
  // the duplicate check where to look.
  const Json& value = pointer.empty() ? *parsed : parsed->at(Json::json_pointer(pointer));
  Sample sample;
  const Field fields[] = {
      {"name", true, into(sample.name, &read_string)},
      {"flag", false, into(sample.flag, &read_bool)},
      {"extra", false, into(sample.extra, &any)},
  };
  Status status = read_record(value, "Sample", fields, DuplicateCheck{&duplicates, pointer});
  if (!status) return status.error();
  // An absent extra keeps Json's default value, which dumps as null, as the cases expect.
  return "ok " + sample.name + "|" + (sample.flag ? "true" : "false") + "|" + *dump_json(sample.extra);
}

TEST(ReadRecord, DuplicateKnownFieldsFailWhereTheTextRepeatsThem) {
  // Unknown members such as "other", and members nested inside a field's value, may repeat; only a
  // declared field repeated at the record's own level fails. An array fills the fields in table
  // order, so ["a"] sets name alone and a fourth element is one too many.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"a","flag":true})", "ok a|true|null"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"name":"a","other":1,"other":2})", "ok a|false|null"},
      {R"({"name":"a","extra":{"k":1,"k":2}})", R"(ok a|false|{"k":2})"},
      // Byte order: "extra" < "flag" < "name"; the first failing member wins.
      {R"({"name":"a","name":"b","flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"flag":true})", "missing field `name`"},
      {R"(["a"])", "ok a|false|null"},
      {R"(["a",true,[1],4])", "invalid length 4, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct Sample"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_sample(text), expected) << text;
}

TEST(ReadRecord, DuplicatesAreLookedUpAtTheRecordsOwnPointer) {
  // The repeat inside x is found because the check is looked up at "/entries/x"; the second call
  // shows a repeat in y does not affect reading x.
  EXPECT_EQ(read_sample(R"({"entries":{"x":{"name":"a","name":"b"}}})", "/entries/x"),
            "duplicate field `name`");
  EXPECT_EQ(read_sample(R"({"entries":{"x":{"name":"a"},"y":{"name":"a","name":"b"}}})", "/entries/x"),
            "ok a|false|null");
}

TEST(ReadRecord, OneFieldRecordsUseTheSingularInTheLengthText) {
  std::string name;
  const Field fields[] = {{"name", true, into(name, &read_string)}};
  // No DuplicateCheck is passed, so read_record runs without one here.
  EXPECT_EQ(read_record(Json::array(), "One", fields).error(),
            "invalid length 0, expected struct One with 1 element");
}

}  // namespace
}  // namespace vellora::decode

/*
 * Checks the JSON layer end to end: each case parses text, and accepted values are written back
 * compactly so the result can be compared byte for byte. Duplicate members are collected into a
 * DuplicateMembers record, keyed by the JSON pointer of the enclosing object and the member name.
 * Serialising invalid UTF-8 must yield a failed status. utf8_lossy must replace each maximal
 * ill-formed subpart with one U+FFFD, and is_valid_utf8 must agree with it.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <string>

namespace vellora {
namespace {

// Yields depth '[' then depth ']', so 3 gives "[[[]]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The innermost {} counts as one level, so depth 3 gives {"a":{"a":{}}} and depth 1 gives just {};
// depth must be at least 1.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  text += std::string(depth - 1, '}');
  return text;
}

struct ParseCase {
  const char* label;
  std::string text;
  bool accepted;
  std::string compact;  // the value written back, when accepted
};

// Lets gtest name failing cases by their label instead of dumping raw bytes that may hold NUL or
// invalid UTF-8.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.label; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Only the plain parser's output is compared; the ordered parser is held to the same
// accept-or-refuse verdict without checking what it writes.
TEST_P(ParseTest, AcceptsOrRefuses) {
  const ParseCase& c = GetParam();
  std::optional<Json> value = parse_json(c.text);
  ASSERT_EQ(value.has_value(), c.accepted) << c.label;
  if (value) {
    auto written = dump_json(*value);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, c.compact) << c.label;
  }
  EXPECT_EQ(parse_ordered_json(c.text).has_value(), c.accepted) << c.label;
}

// The first case shows the plain Json type writing object keys sorted ("b" before "a" becomes "a"
// then "b"). The 128 and 129 cases pin a nesting limit of 128 that counts arrays and objects
// alike. The million-bracket cases must be refused, whether or not the brackets close.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTest,
    ::testing::Values(
        ParseCase{"object", R"({"b":1,"a":[true,null]})", true, R"({"a":[true,null],"b":1})"},
        ParseCase{"scalar", "\"x\"", true, "\"x\""},
        ParseCase{"json white space around", " \t\r\n{}\n\t ", true, "{}"},
        ParseCase{"byte-order mark", "\xEF\xBB\xBF{}", false, ""},
        ParseCase{"byte-order mark after space", " \xEF\xBB\xBF{}", false, ""},
        ParseCase{"empty", "", false, ""}, ParseCase{"only space", "  ", false, ""},
        ParseCase{"two values", "{}{}", false, ""}, ParseCase{"trailing text", "1 x", false, ""},
        ParseCase{"trailing NUL", std::string("{}\0", 3), false, ""},
        ParseCase{"NUL then garbage", std::string("1\0xyz", 5), false, ""},
        ParseCase{"form feed is no JSON space", "\f{}", false, ""},
        ParseCase{"non-breaking space", "\xC2\xA0{}", false, ""},
        ParseCase{"comment", "/* c */ {}", false, ""}, ParseCase{"trailing comma", "[1,]", false, ""},
        ParseCase{"NaN", "NaN", false, ""}, ParseCase{"number beyond double", "1e400", false, ""},
        ParseCase{"invalid UTF-8 byte", "\"\xFF\"", false, ""},
        ParseCase{"overlong encoding", "\"\xC0\xAF\"", false, ""},
        ParseCase{"encoded surrogate", "\"\xED\xA0\x80\"", false, ""},
        ParseCase{"truncated sequence", "\"\xE2\x82\"", false, ""},
        ParseCase{"lone high surrogate escape", R"("\ud800")", false, ""},
        ParseCase{"lone low surrogate escape", R"("\udc00x")", false, ""},
        ParseCase{"surrogate pair escape", R"("\ud83d\ude00")", true, "\"\xF0\x9F\x98\x80\""},
        ParseCase{"valid multi-byte", "\"\xE2\x82\xAC\xE4\xB8\xAD\"", true, "\"\xE2\x82\xAC\xE4\xB8\xAD\""},
        ParseCase{"128 nested arrays", nested_arrays(128), true, nested_arrays(128)},
        ParseCase{"129 nested arrays", nested_arrays(129), false, ""},
        ParseCase{"128 nested objects", nested_objects(128), true, nested_objects(128)},
        ParseCase{"129 nested objects", nested_objects(129), false, ""},
        ParseCase{"a million open brackets", std::string(1000000, '['), false, ""},
        ParseCase{"a million nested arrays", nested_arrays(1000000), false, ""},
        ParseCase{"control escapes written back", R"("\u0001\b\f\n\r\t\/\u00e9")", true,
                  "\"\\u0001\\b\\f\\n\\r\\t/\xC3\xA9\""}));

// 18446744073709551615 is UINT64_MAX and stays unsigned, while one more becomes a float. -1 is a
// signed integer and 5 is unsigned. 30.0 and 1e2 are floats although their values are whole.
TEST(JsonNumbers, KeepIntegerKindsAndTurnHugeIntegersIntoFloats) {
  auto value = parse_json(R"([18446744073709551615, 18446744073709551616, -1, 30.0, 1e2, 5])");
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE((*value)[0].is_number_unsigned());
  EXPECT_EQ((*value)[0].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE((*value)[1].is_number_float());
  EXPECT_TRUE((*value)[2].is_number_integer());
  EXPECT_FALSE((*value)[2].is_number_unsigned());
  EXPECT_TRUE((*value)[3].is_number_float());
  EXPECT_TRUE((*value)[4].is_number_float());
  EXPECT_TRUE((*value)[5].is_number_unsigned());
}

struct DuplicateCase {
  const char* text;
  // The pointer "" stands for the root object.
  std::vector<std::pair<std::string, std::string>> expected;  // (object pointer, key)
  std::string compact;
};

class DuplicateTest : public ::testing::TestWithParam<DuplicateCase> {};

// The compact text shows that the last of the repeated members wins. Only emptiness of the record
// is compared, so duplicates beyond those listed would go unnoticed.
TEST_P(DuplicateTest, RecordsRepeatedMembersByObjectAndKeepsTheLast) {
  const DuplicateCase& c = GetParam();
  DuplicateMembers duplicates;
  auto value = parse_json(c.text, &duplicates);
  ASSERT_TRUE(value.has_value()) << c.text;
  EXPECT_EQ(duplicates.empty(), c.expected.empty()) << c.text;
  for (const auto& [pointer, key] : c.expected) {
    EXPECT_TRUE(duplicates.contains(pointer, key)) << c.text << " " << pointer << " " << key;
  }
  EXPECT_EQ(*dump_json(*value), c.compact);
}

// The pointer escapes '/' as ~1 and '~' as ~0, so the key "a/b~" becomes "/a~1b~0". An array
// element appears by index, as in "/e/1". The same key in sibling array objects is not a
// duplicate.
INSTANTIATE_TEST_SUITE_P(
    Texts, DuplicateTest,
    ::testing::Values(DuplicateCase{R"({"a":1,"b":2})", {}, R"({"a":1,"b":2})"},
                      DuplicateCase{R"({"a":1,"a":2})", {{"", "a"}}, R"({"a":2})"},
                      DuplicateCase{R"({"a":{"x":1},"a":[3]})", {{"", "a"}}, R"({"a":[3]})"},
                      DuplicateCase{R"({"entries":{"k":{"size":1,"size":2}}})",
                                    {{"/entries/k", "size"}},
                                    R"({"entries":{"k":{"size":2}}})"},
                      DuplicateCase{
                          R"({"e":[{"a":1},{"b":1,"b":2}]})", {{"/e/1", "b"}}, R"({"e":[{"a":1},{"b":2}]})"},
                      DuplicateCase{R"({"a/b~":{"c":1,"c":1}})", {{"/a~1b~0", "c"}}, R"({"a/b~":{"c":1}})"},
                      DuplicateCase{R"([{"k":1},{"k":2}])", {}, R"([{"k":1},{"k":2}])"}));

// Duplicates are tracked per object, so a repeat inside /x marks neither /y nor the root.
TEST(JsonDuplicates, OtherObjectsOfTheSameKeyAreNotMarked) {
  DuplicateMembers duplicates;
  ASSERT_TRUE(parse_json(R"({"x":{"a":1,"a":2},"y":{"a":1}})", &duplicates).has_value());
  EXPECT_TRUE(duplicates.contains("/x", "a"));
  EXPECT_FALSE(duplicates.contains("/y", "a"));
  EXPECT_FALSE(duplicates.contains("", "a"));
}

// The failure must come back as a status rather than an exception, for both Json types and for
// compact and pretty output.
TEST(JsonDump, FailsInsteadOfThrowingOnInvalidUtf8) {
  Json value = {{"name", std::string("bad \xFF byte")}};
  auto written = dump_json(value);
  EXPECT_FALSE(written.ok());
  OrderedJson ordered = {{"name", std::string("\xC3")}};
  EXPECT_FALSE(dump_json(ordered).ok());
  EXPECT_FALSE(dump_json_pretty(ordered).ok());
}

// OrderedJson writes members in insertion order. Pretty output indents by two spaces and puts ": "
// between key and value.
TEST(JsonDump, OrderedValuesKeepDeclarationOrder) {
  OrderedJson record;
  record["zeta"] = 1;
  record["alpha"] = "\xE4\xB8\xAD";
  EXPECT_EQ(*dump_json(record), "{\"zeta\":1,\"alpha\":\"\xE4\xB8\xAD\"}");
  EXPECT_EQ(*dump_json_pretty(record), "{\n  \"zeta\": 1,\n  \"alpha\": \"\xE4\xB8\xAD\"\n}");
  auto parsed = parse_ordered_json(R"({"z":1,"a":2})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*dump_json(*parsed), R"({"z":1,"a":2})");
}

struct LossyCase {
  std::string bytes;
  std::string text;
};

class Utf8Test : public ::testing::TestWithParam<LossyCase> {};

// The UTF-8 encoding of U+FFFD, spliced into neighbouring literals by string concatenation.
#define FFFD "\xEF\xBF\xBD"

// Input is valid exactly when lossy conversion leaves it unchanged, and the output must always be
// valid.
TEST_P(Utf8Test, ReplacesEachMaximalSubpart) {
  const LossyCase& c = GetParam();
  EXPECT_EQ(utf8_lossy(c.bytes), c.text);
  EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
  EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
}

// ED A0 80 gives three replacements because ED cannot take A0 next. F4 90 80 80 lies above
// U+10FFFF and gives four. The truncated F0 9F 98 is one maximal subpart and gives one. An
// existing U+FFFD passes through as itself.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8Test,
    ::testing::Values(LossyCase{"plain ascii", "plain ascii"},
                      LossyCase{"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      LossyCase{std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
                      // The Unicode standard's own example of maximal subparts.
                      LossyCase{"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                                "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
                      LossyCase{"\xED\xA0\x80", FFFD FFFD FFFD}, LossyCase{"\xC0\xAF", FFFD FFFD},
                      LossyCase{"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD}, LossyCase{"\xF0\x9F\x98", FFFD},
                      LossyCase{"x\xF0\x9F\x98y", "x" FFFD "y"}, LossyCase{"\xFF\xFE", FFFD FFFD},
                      LossyCase{"\xEF\xBF\xBD", FFFD}));

}  // namespace
}  // namespace vellora

/*
 * Tests parse_uuid, uuid_v4 and uuid_v5. Parsing is table-driven: each ParseCase gives an input
 * and either success, after which to_string must give the lowercase hyphenated kCanonical, or the
 * exact fault text. Judged by the cases, the accepted forms are 32 hex digits, the 36-character
 * hyphenated form, that form in braces (38) and the form with a lowercase urn:uuid: prefix (45).
 * Length is checked first, so any other length fails before a single character is examined.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace vellora {
namespace {

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

struct ParseCase {
  std::string text;
  bool ok;
  // Compared whole, so any change in the wording of a fault fails its case.
  std::string fault;  // the whole fault description when !ok
};

class UuidParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UuidParseTest, ParsesTheFourFormsAndDescribesFaults) {
  const ParseCase& c = GetParam();
  Result<Uuid> uuid = parse_uuid(c.text);
  // ASSERT ends the case when success differs, so uuid-> and error() are read only on the branch
  // that matches.
  ASSERT_EQ(uuid.ok(), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(uuid->to_string(), kCanonical) << c.text;
  } else {
    EXPECT_EQ(uuid.error(), c.fault) << c.text;
  }
}

// Traced: character positions count from 1, so the last of 32 digits is at 32, the `g` after 34
// characters is at 35 and inside braces the last digit is at 37. Length counts bytes, so a
// two-byte é makes 36, and the fault shows the whole character. Changing one hyphen to x leaves 4
// groups, and group numbers also count from 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, UuidParseTest,
    ::testing::Values(
        ParseCase{"67e55044-10b1-426f-9247-bb680e5fe0c8", true, ""},
        ParseCase{"67E55044-10B1-426F-9247-BB680E5FE0C8", true, ""},
        ParseCase{"67e5504410b1426f9247bb680e5fe0c8", true, ""},
        ParseCase{"67E5504410b1426F9247BB680e5fe0c8", true, ""},
        ParseCase{"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true, ""},
        ParseCase{"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true, ""},
        ParseCase{"urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8", true, ""},
        ParseCase{"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", false,
                  "invalid prefix: expected `urn:uuid:`"},
        ParseCase{"", false, "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
        ParseCase{"not-a-uuid", false, "invalid length: expected 32, 36, 38 or 45 characters, found 10"},
        ParseCase{" 67e55044-10b1-426f-9247-bb680e5fe0c8", false,
                  "invalid length: expected 32, 36, 38 or 45 characters, found 37"},
        ParseCase{"67e5504410b1426f9247bb680e5fe0cz", false,
                  "invalid character: expected [0-9a-fA-F], found `z` at 32"},
        ParseCase{"67e55044-10b1-426f-9247-bb680e5fe0g8", false,
                  "invalid character: expected [0-9a-fA-F-], found `g` at 35"},
        ParseCase{"67e55044x10b1-426f-9247-bb680e5fe0c8", false, "invalid group count: expected 5, found 4"},
        ParseCase{"67e5504-410b1-426f-9247-bb680e5fe0c8", false,
                  "invalid group length in group 1: expected 8, found 7"},
        ParseCase{"67e55044-10b1-426f-9247b-b680e5fe0c8", false,
                  "invalid group length in group 4: expected 4, found 5"},
        ParseCase{"{67e55044-10b1-426f-9247-bb680e5fe0c8]", false,
                  "invalid braced form: expected `{` and `}` around the hyphenated form"},
        ParseCase{"{67e55044-10b1-426f-9247-bb680e5fe0cz}", false,
                  "invalid character: expected [0-9a-fA-F-], found `z` at 37"},
        ParseCase{"67e55044-10b1-426f-9247-bb680e5fe0\xC3\xA9", false,
                  "invalid character: expected [0-9a-fA-F-], found `\xC3\xA9` at 35"},
        ParseCase{"67e55044-10b1-426f-9247-bb68-0e5fe0c", false,
                  "invalid group count: expected 5, found 6"}));

TEST(UuidV4, HasVersionAndVariantBitsAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid uuid = uuid_v4();
    std::string text = uuid.to_string();
    // Index 14 is the first digit of the third group, which holds the version; index 19 starts the
    // fourth group, whose variant bits make it one of 8, 9, a or b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_TRUE(parse_uuid(text).ok());
    seen.insert(text);
  }
  // 64 distinct strings from 64 draws.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidV5, MatchesKnownNameBasedValues) {
  // Reference values computed with another implementation of name-based UUIDs (SHA-1).
  Uuid oid = *parse_uuid("6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  Uuid dns = *parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  // uuid_v5 hashes the namespace together with the name, so these fixed outputs also pin down the
  // byte order and the version and variant bits in the result.
  EXPECT_EQ(uuid_v5(oid, "vellora-device").to_string(), "8878d357-d582-5b22-98e9-696a4b81a2ad");
  EXPECT_EQ(uuid_v5(dns, "python.org").to_string(), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

}  // namespace
}  // namespace vellora

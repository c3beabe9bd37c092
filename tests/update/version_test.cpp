// Semantic-version precedence as the update check uses it.
#include <gtest/gtest.h>

#include "update/version.h"

namespace vellora::test {
namespace {

using update::compare_semver;
using update::parse_semver;

// Each pair is checked both ways, so compare_semver must also give the opposite order when its
// arguments are swapped. Numeric parts compare as numbers (8 < 10, beta.2 < beta.11). A
// pre-release sorts below its release, a numeric identifier sorts below an alphanumeric one, and a
// shorter identifier list with the same start is lower. Build metadata does not affect the order.
TEST(SemVer, PrecedenceTable) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"1.8.1", "1.8.2", -1},
      {"1.8.1", "1.10.0", -1},
      {"1.8.1", "1.8.1", 0},
      {"1.8.1", "1.8.0", 1},
      {"1.8.1", "2.0.0-beta", -1},
      {"2.0.0-beta", "2.0.0", -1},
      {"2.0.0-alpha", "2.0.0-beta", -1},
      {"2.0.0-beta.2", "2.0.0-beta.11", -1},
      {"2.0.0-1", "2.0.0-alpha", -1},
      {"2.0.0-beta", "2.0.0-beta.1", -1},
      {"1.8.1+build.5", "1.8.1", 0},
  };
  for (const Case& c : cases) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_semver(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, JunkIsRefused) {
  // Refused forms include missing or extra parts, a leading v, leading zeros, empty pre-release
  // identifiers or build metadata, surrounding spaces, a non-numeric part and a twenty-digit major
  // number.
  for (const char* junk : {"", "junk", "1.8", "1.8.1.2", "v1.8.2", "01.8.2", "1.8.2-", "1.8.2-beta..1",
                           "1.8.2-01", " 1.8.2", "1.8.2 ", "1.8.x", "99999999999999999999.0.0", "1.8.2+"}) {
    EXPECT_FALSE(parse_semver(junk)) << '"' << junk << '"';
  }
}

}  // namespace
}  // namespace vellora::test

// The small OS layers: error texts, the data folder and the poisonable mutex.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/data_dir.h"
#include "platform/os_error.h"
#include "platform/poison_mutex.h"

namespace vellora {
namespace {

// The expected text is the system message followed by the errno value in parentheses, so these
// strings assume the platform's English messages and the numbering that gives ENOENT 2 and EISDIR
// 21.
TEST(OsError, MessageThenCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
}

// One scenario for resolve_data_dir: the variables the fake environment knows and the path it must
// return.
struct DataDirCase {
  std::map<std::string, std::string> env;
  std::string expected;  // empty: a failure
};

TEST(DataDir, XdgWhenAbsoluteElseHome) {
  // Traced: an XDG_DATA_HOME that is relative or empty is ignored in favour of
  // HOME/.local/share/app.id, and there is no result without an absolute HOME.
  const DataDirCase cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/app.id"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.id"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.id"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/app.id"},
      {{}, ""},
      {{{"HOME", "not/absolute"}}, ""},
  };
  for (const auto& c : cases) {
    // A name missing from the map gives nullptr, so an unset variable and one set to the empty
    // string are separate cases; the returned pointers stay valid because the case outlives the
    // call.
    EnvLookup env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    auto dir = resolve_data_dir("app.id", env);
    if (c.expected.empty()) {
      EXPECT_FALSE(dir.ok());
      // Guarded so that error() is read only from a failed result.
      if (!dir.ok()) {
        EXPECT_FALSE(dir.error().empty());
      }
    } else {
      ASSERT_TRUE(dir.ok()) << dir.error();
      EXPECT_EQ(dir->string(), c.expected);
    }
  }
}

TEST(PoisonableMutex, ExceptionUnderTheLockPoisonsIt) {
  PoisonableMutex mutex;
  { ASSERT_TRUE(mutex.lock().has_value()); }
  EXPECT_FALSE(mutex.poisoned());
  try {
    // The guard is destroyed during stack unwinding, and releasing it while the exception is in
    // flight is what poisons the mutex.
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  // Once poisoned, a later lock gives an empty result instead of a guard.
  EXPECT_FALSE(mutex.lock().has_value());
}

}  // namespace
}  // namespace vellora

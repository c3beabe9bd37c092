/*
 * Exercises invoke_handler and command_entries against a real AppState whose outside world is
 * fixed: a temp home directory, an unreachable API origin, a chosen secret store and an opener
 * that records paths and fails. Each test builds a CommandHost from that state, the fixture's
 * Runtime and a MainQueue, whose posted callbacks run only when the test thread drains it with
 * run_until. Replies go to an Answers record that keeps each result together with the thread that
 * delivered it. Tests can therefore check that a command was answered exactly once, whether that
 * happened before invoke_handler returned, and on which thread. TearDown waits for the runtime to
 * go idle before the fixture's members are destroyed.
 */
#include "lib/command_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/fixed_env.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

// The main thread's queue: tasks post here, the test drains it on its own thread.
class MainQueue {
 public:
  // The returned executor captures this, so the MainQueue must outlive every host built from it.
  // It only queues the callback and wakes run_until; nothing runs until the test thread drains the
  // queue.
  MainExecutor executor() {
    return [this](std::function<void()> callback) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(callback));
      ready_.notify_all();
    };
  }
  // Runs posted callbacks until `done` holds or the deadline passes; true when `done` held.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> callback;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate form ignores spurious wakeups and returns false only when the deadline
        // passes with the queue still empty; done() is then checked once more as the result. With
        // a zero limit the deadline is already past, so the loop runs whatever is queued without
        // waiting and stops once the queue is empty.
        if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
        callback = std::move(queue_.front());
        queue_.pop_front();
      }
      // The callback runs after the lock is released. A callback that posts through executor()
      // locks the same non-recursive mutex, so running it under the lock would deadlock.
      callback();
    }
    return true;
  }
  // Lets tests check that nothing is left queued after a command was answered.
  std::size_t pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// A secret store whose every operation throws: bodies that reach it must still be answered.
class ThrowingStore : public SecretStore {
 public:
  SecretResult<void> check_writable() override { throw std::runtime_error("store exploded"); }
  SecretLookup lookup(std::string_view) override { throw std::runtime_error("store exploded"); }
  SecretResult<void> store(std::string_view, std::string_view, std::string_view) override {
    throw std::runtime_error("store exploded");
  }
  SecretResult<bool> clear(std::string_view) override { throw std::runtime_error("store exploded"); }
};

// Index i of results and index i of threads belong to the same reply, because recorder pushes both
// under one lock. count locks because replies may arrive from runtime threads while the test
// thread polls.
struct Answers {
  std::mutex mutex;
  std::vector<Result<std::string>> results;
  std::vector<std::thread::id> threads;
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return results.size();
  }
};

class CommandTableTest : public ::testing::Test {
 protected:
  // Waits for runtime work first, so no body started by a test is still running when the fixture's
  // members, the temp directory among them, are destroyed.
  void TearDown() override { runtime_.wait_idle(); }

  std::shared_ptr<AppState> make_state(std::unique_ptr<SecretStore> secrets = make_memory_secret_store()) {
    AppOptions options;
    options.app_id = "com.vellora.test.commands";
    options.api_origin = "https://127.0.0.1:1";  // nothing listens: network bodies fail at once
    // Both data locations point inside the test's temp directory, so anything the state stores
    // lands there.
    options.env = test::fixed_env({{"XDG_DATA_HOME", (home_ / "data").string()}, {"HOME", home_.string()}});
    options.secrets = std::move(secrets);
    // Records the file and fails, so open_courseware reaches its body without launching anything.
    // The decode-failure test checks that opened_ stays empty.
    options.opener = [this](const std::filesystem::path& file, const std::vector<std::string>&) -> Status {
      opened_.push_back(file);
      return fail("opener not available in tests");
    };
    auto state = build_app_state(std::move(options));
    // EXPECT rather than ASSERT, so the error is reported while the helper still returns; on
    // failure it returns nullptr.
    EXPECT_TRUE(state.ok()) << (state.ok() ? "" : state.error());
    return state.ok() ? *state : nullptr;
  }

  // Every host shares the fixture's runtime and main queue. replies_on_any_thread keeps its
  // default unless a test sets it.
  CommandHost host(std::shared_ptr<AppState> state) {
    return CommandHost{std::move(state), &runtime_, main_.executor()};
  }

  // Captures answers by reference, so the Answers must outlive every reply. Each test waits for
  // its answers before leaving the scope that owns them.
  Reply recorder(Answers& answers) {
    return [&answers](Result<std::string> result) {
      std::lock_guard<std::mutex> lock(answers.mutex);
      answers.results.push_back(std::move(result));
      answers.threads.push_back(std::this_thread::get_id());
    };
  }

  test::TempDir temp_{"vellora-command-table"};
  // A reference into temp_. It is valid only because temp_ is declared first and is therefore
  // constructed first.
  const std::filesystem::path& home_ = temp_.path();
  std::vector<std::filesystem::path> opened_;
  Runtime runtime_{2, 64};
  MainQueue main_;
};

TEST_F(CommandTableTest, UnknownAndCaseVariantNamesAreNotHandled) {
  auto state = make_state();
  // Matching is exact: case variants, a trailing newline and the empty name are all unhandled. The
  // zero count shows that an unhandled name never calls the reply.
  for (const char* name : {"unknown", "Open_courseware", "OPEN_COURSEWARE", "open_courseware\n", ""}) {
    Answers answers;
    EXPECT_FALSE(invoke_handler(host(state), name, Json::object(), recorder(answers))) << name;
    EXPECT_EQ(answers.count(), 0u);
  }
  // The not-found text repeats the name verbatim.
  EXPECT_EQ(command_not_found_text("open-courseware"), "Command open-courseware not found");
}

TEST_F(CommandTableTest, TheTableHoldsTheFourteenCommandsWithTheirModes) {
  const std::map<std::string, CommandMode> expected = {
      {"open_courseware", CommandMode::sync},
      {"delete_device_token", CommandMode::background},
      {"load_device_identity", CommandMode::background},
      {"list_courseware_cache", CommandMode::background},
      {"prune_courseware_cache", CommandMode::background},
      {"pause_courseware_download", CommandMode::sync},
      {"resume_courseware_download", CommandMode::sync},
      {"cancel_classroom_event_wait", CommandMode::sync},
      {"classroom_event_wait", CommandMode::async},
      {"download_courseware", CommandMode::async},
      {"classroom_api_request", CommandMode::async},
      {"logout_teacher_identity", CommandMode::async},
      {"refresh_teacher_access", CommandMode::async},
      {"establish_device_identity", CommandMode::async},
  };
  std::map<std::string, CommandMode> actual;
  for (const CommandEntry& entry : command_entries()) actual.emplace(std::string(entry.name), entry.mode);
  // The size is checked on the table itself because emplace drops duplicate names, which the map
  // comparison alone would not catch.
  EXPECT_EQ(command_entries().size(), 14u);
  EXPECT_EQ(actual, expected);
}

TEST_F(CommandTableTest, SyncDecodeFailuresAnswerBeforeReturningInArgumentOrder) {
  auto state = make_state();
  // Both prune rows list protectedVersionIds first in the text. Yet the first row reports
  // maxBytes, and the second, with a valid maxBytes, reports protectedVersionIds. Arguments are
  // read in the command's own order, and the first failure is the answer.
  const std::pair<std::pair<const char*, const char*>, std::string> cases[] = {
      {{"pause_courseware_download", "{}"},
       "invalid args `publicationId` for command `pause_courseware_download`: command "
       "pause_courseware_download "
       "missing required key publicationId"},
      {{"prune_courseware_cache", R"({"protectedVersionIds":null,"maxBytes":-1})"},
       "invalid args `maxBytes` for command `prune_courseware_cache`: invalid value: integer `-1`, expected "
       "u64"},
      {{"prune_courseware_cache", R"({"protectedVersionIds":null,"maxBytes":5})"},
       "invalid args `protectedVersionIds` for command `prune_courseware_cache`: invalid type: null, "
       "expected a "
       "sequence"},
      {{"open_courseware", R"({"path":null})"},
       "invalid args `path` for command `open_courseware`: invalid type: null, expected a string"},
  };
  for (const auto& [invocation, text] : cases) {
    Answers answers;
    ASSERT_TRUE(
        invoke_handler(host(state), invocation.first, *parse_json(invocation.second), recorder(answers)));
    // The reply was already delivered before invoke_handler returned.
    ASSERT_EQ(answers.count(), 1u) << invocation.first;
    ASSERT_FALSE(answers.results[0].ok());
    EXPECT_EQ(answers.results[0].error(), text);
  }
  // The opener never ran, because open_courseware failed while reading its path.
  EXPECT_TRUE(opened_.empty());
}

TEST_F(CommandTableTest, AsyncDecodeFailureIsAnsweredOnceThroughTheMainQueue) {
  auto state = make_state();
  Answers answers;
  // Two elements where the array form needs three, so only decoding fails.
  ASSERT_TRUE(invoke_handler(host(state), "classroom_event_wait", *parse_json(R"({"request":["r","0"]})"),
                             recorder(answers)));
  // With the runtime idle and still no reply, the answer can only arrive through the main queue.
  runtime_.wait_idle();
  EXPECT_EQ(answers.count(), 0u) << "answered outside the main queue";
  ASSERT_TRUE(main_.run_until([&] { return answers.count() == 1; }));
  // The reply ran on the test thread, which is the thread draining the queue.
  EXPECT_EQ(answers.threads[0], std::this_thread::get_id());
  EXPECT_EQ(answers.results[0].error(),
            "invalid args `request` for command `classroom_event_wait`: invalid length 2, expected struct "
            "ClassroomEventWaitRequest with 3 elements");
  // Nothing else is queued, so no second answer is pending.
  EXPECT_EQ(main_.pending(), 0u);
}

// Every command with valid arguments reaches its body and is answered exactly once: sync ones before
// invoke_handler returns, async ones later on the main queue. No body answers that it is not built.
TEST_F(CommandTableTest, EveryCommandIsAnsweredExactlyOnce) {
  const std::string u = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // One decodable argument set per command. Failures after decoding are allowed, as the checks
  // below show.
  const std::map<std::string, std::string> valid_args = {
      {"open_courseware", R"({"path":"/nowhere/file.pdf"})"},
      {"delete_device_token", R"({"kind":"teacher"})"},
      {"load_device_identity", "{}"},
      {"list_courseware_cache", "{}"},
      {"prune_courseware_cache", R"({"maxBytes":0,"protectedVersionIds":[]})"},
      {"pause_courseware_download", R"({"publicationId":")" + u + R"("})"},
      {"resume_courseware_download", R"({"publicationId":")" + u + R"("})"},
      {"cancel_classroom_event_wait", R"({"requestId":"r-1"})"},
      {"classroom_event_wait", R"({"request":["r-1","0",0]})"},
      {"download_courseware",
       R"({"request":[")" + u + R"(",")" + u +
           R"(","a.pdf","e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",0]})"},
      {"classroom_api_request", R"({"request":["GET","/classes"]})"},
      {"logout_teacher_identity", "{}"},
      {"refresh_teacher_access", "{}"},
      {"establish_device_identity", R"({"request":["teacher.login",null]})"},
  };
  auto state = make_state();
  std::map<std::string, std::unique_ptr<Answers>> answers;
  for (const CommandEntry& entry : command_entries()) {
    std::string name(entry.name);
    // A table entry without a row here stops the test instead of going unexercised.
    ASSERT_TRUE(valid_args.count(name)) << name;
    answers[name] = std::make_unique<Answers>();
    ASSERT_TRUE(
        invoke_handler(host(state), name, *parse_json(valid_args.at(name)), recorder(*answers[name])));
    // Sync commands must already be answered when invoke_handler returns.
    if (entry.mode == CommandMode::sync) {
      EXPECT_EQ(answers[name]->count(), 1u) << name;
    }
  }
  ASSERT_TRUE(main_.run_until([&] {
    for (auto& [name, a] : answers) {
      if (a->count() == 0) return false;
    }
    return true;
  })) << "an async command was never answered";
  // The runtime is then drained and the queue emptied without waiting, so any second reply is
  // counted before the exactly-once check.
  runtime_.wait_idle();
  main_.run_until([] { return false; }, std::chrono::seconds(0));
  for (auto& [name, a] : answers) {
    ASSERT_EQ(a->count(), 1u) << name;
    EXPECT_EQ(a->threads[0], std::this_thread::get_id()) << name;
    if (!a->results[0].ok()) {
      const std::string& text = a->results[0].error();
      // rfind at 0 tests for a prefix. Failures such as the unreachable origin or the failing
      // opener are allowed, but not a decoding failure or an unimplemented body.
      EXPECT_NE(text.rfind("invalid args", 0), 0u) << name << ": " << text;
      EXPECT_NE(text.rfind("NATIVE_NOT_IMPLEMENTED", 0), 0u) << name << ": " << text;
    }
  }
}

// Keyring and cache bodies run on the runtime, never on the main thread, and answer through the main queue;
// their arguments are still read at once, so a decoding failure answers before invoke_handler returns.
TEST_F(CommandTableTest, KeyringAndCacheCommandsLeaveTheMainThreadFree) {
  // Records the thread of each lookup and clear. lookup finds no secret and clear reports nothing
  // removed, so these commands succeed.
  class RecordingStore final : public SecretStore {
   public:
    explicit RecordingStore(std::vector<std::thread::id>* threads) : threads_(threads) {}
    SecretResult<void> check_writable() override { return {}; }
    SecretLookup lookup(std::string_view) override {
      threads_->push_back(std::this_thread::get_id());
      return std::optional<std::string>();
    }
    SecretResult<void> store(std::string_view, std::string_view, std::string_view) override { return {}; }
    SecretResult<bool> clear(std::string_view) override {
      threads_->push_back(std::this_thread::get_id());
      return false;
    }

   private:
    std::vector<std::thread::id>* threads_;
  };
  std::vector<std::thread::id> store_threads;
  auto state = make_state(std::make_unique<RecordingStore>(&store_threads));
  const std::pair<const char*, const char*> invocations[] = {
      {"load_device_identity", "{}"},
      {"delete_device_token", R"({"kind":"classroom"})"},
      {"list_courseware_cache", "{}"},
      {"prune_courseware_cache", R"({"maxBytes":0,"protectedVersionIds":[]})"},
  };
  for (const auto& [name, args] : invocations) {
    Answers answers;
    ASSERT_TRUE(invoke_handler(host(state), name, *parse_json(args), recorder(answers)));
    // Once the runtime is idle with no reply yet, the answer must be waiting on the main queue.
    runtime_.wait_idle();
    EXPECT_EQ(answers.count(), 0u) << name << ": answered outside the main queue";
    ASSERT_TRUE(main_.run_until([&] { return answers.count() == 1; })) << name;
    EXPECT_TRUE(answers.results[0].ok()) << name << ": " << answers.results[0].error();
    EXPECT_EQ(answers.threads[0], std::this_thread::get_id()) << name;
  }
  // Non-empty shows that at least one command reached the store, and the next line checks that
  // every such call came from a thread other than the test thread.
  ASSERT_FALSE(store_threads.empty());
  for (std::thread::id id : store_threads) EXPECT_NE(id, std::this_thread::get_id());

  Answers refused;
  // An empty object lacks kind, so even this background command answers before returning.
  ASSERT_TRUE(invoke_handler(host(state), "delete_device_token", Json::object(), recorder(refused)));
  ASSERT_EQ(refused.count(), 1u) << "a decoding failure is answered at once";
  EXPECT_EQ(
      refused.results[0].error(),
      "invalid args `kind` for command `delete_device_token`: command delete_device_token missing required "
      "key kind");
}

// A host whose replies take the answer to the main thread themselves is answered where the body ran, so
// nothing of the answer (however large) is handled by the main queue; sync commands still answer at once.
TEST_F(CommandTableTest, RepliesThatMayRunAnywhereAreAnsweredOnTheRuntime) {
  auto state = make_state();
  CommandHost anywhere = host(state);
  // With this flag set, the tests expect each reply on the runtime thread that ran the body.
  anywhere.replies_on_any_thread = true;
  const std::pair<const char*, const char*> invocations[] = {
      {"load_device_identity", "{}"},
      {"list_courseware_cache", "{}"},
      {"prune_courseware_cache", R"({"maxBytes":0,"protectedVersionIds":[]})"},
      {"refresh_teacher_access", "{}"},
  };
  for (const auto& [name, args] : invocations) {
    Answers answers;
    ASSERT_TRUE(invoke_handler(anywhere, name, *parse_json(args), recorder(answers)));
    runtime_.wait_idle();
    // After wait_idle the answer is already there, it came from another thread, and the main queue
    // was never used.
    ASSERT_EQ(answers.count(), 1u) << name;
    EXPECT_NE(answers.threads[0], std::this_thread::get_id()) << name;
    EXPECT_EQ(main_.pending(), 0u) << name;
  }
  Answers sync;
  // An empty object fails decoding for pause, which answers at once on the calling thread.
  ASSERT_TRUE(invoke_handler(anywhere, "pause_courseware_download", Json::object(), recorder(sync)));
  ASSERT_EQ(sync.count(), 1u);
  EXPECT_EQ(sync.threads[0], std::this_thread::get_id());
}

TEST_F(CommandTableTest, ABodyThatThrowsIsAnsweredWithAFailure) {
  // Every store operation throws, and each command below must still answer once, with a failure
  // rather than an escaped exception.
  auto state = make_state(std::make_unique<ThrowingStore>());
  for (const char* name : {"load_device_identity", "delete_device_token"}) {
    Answers answers;
    ASSERT_TRUE(invoke_handler(host(state), name, *parse_json(R"({"kind":"teacher"})"), recorder(answers)));
    ASSERT_TRUE(main_.run_until([&] { return answers.count() == 1; })) << name;
    EXPECT_FALSE(answers.results[0].ok()) << name;
  }
  Answers answers;
  // logout_teacher_identity must also answer with a failure when given this state.
  ASSERT_TRUE(invoke_handler(host(state), "logout_teacher_identity", Json::object(), recorder(answers)));
  ASSERT_TRUE(main_.run_until([&] { return answers.count() == 1; }));
  EXPECT_FALSE(answers.results[0].ok());
}

TEST_F(CommandTableTest, MissingStateIsAFailureNotACrash) {
  Answers answers;
  // With a null state, even a background command answers before returning, and the answer is a
  // failure.
  ASSERT_TRUE(invoke_handler(CommandHost{nullptr, &runtime_, main_.executor()}, "list_courseware_cache",
                             Json::object(), recorder(answers)));
  ASSERT_EQ(answers.count(), 1u);
  EXPECT_FALSE(answers.results[0].ok());

  auto state = make_state();
  // Clearing these two members makes the next commands find their state missing. The answers name
  // what is absent and which command asked for it.
  state->event_wait = nullptr;
  state->service_client = nullptr;
  Answers cancel;
  ASSERT_TRUE(invoke_handler(host(state), "cancel_classroom_event_wait", *parse_json(R"({"requestId":"r"})"),
                             recorder(cancel)));
  ASSERT_EQ(cancel.count(), 1u);
  EXPECT_EQ(
      cancel.results[0].error(),
      "NATIVE_STATE_UNAVAILABLE: EventWaitState is not registered for command `cancel_classroom_event_wait`");
  Answers api;
  // refresh_teacher_access is async, so its failure arrives through the main queue.
  ASSERT_TRUE(invoke_handler(host(state), "refresh_teacher_access", Json::object(), recorder(api)));
  ASSERT_TRUE(main_.run_until([&] { return api.count() == 1; }));
  EXPECT_EQ(
      api.results[0].error(),
      "NATIVE_STATE_UNAVAILABLE: the service client is not registered for command `refresh_teacher_access`");
}

}  // namespace
}  // namespace vellora

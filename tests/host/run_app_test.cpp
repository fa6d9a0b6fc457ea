// Start-up on the in-memory backend: what the builder holds, the order of
// the steps, and the fatal statuses.
#include <gtest/gtest.h>
#include <pthread.h>

#include "lib/context_thread.hpp"
#include "lib/run_app.hpp"
#include "lib/setup.hpp"
#include "platform/fake/fake.hpp"

namespace zorvin::lib {
namespace {

using platform::Json;
using platform::fake::FakeBackend;
using platform::fake::FakeApp;
using platform::fake::RecordingResponder;

// Captures standard error around run_app_on so a test can check what start-up printed; the status
// comes back unchanged, and err is filled only when a pointer is given.
int run(FakeBackend& backend, std::string* err = nullptr) {
  ::testing::internal::CaptureStderr();
  int status = run_app_on(backend);
  std::string text = ::testing::internal::GetCapturedStderr();
  if (err) *err = text;
  return status;
}

TEST(RunApp, AssemblesTheHostThenRunsSetUpOnTheFirstEvent) {
  FakeBackend backend;
  std::vector<std::string> started;
  // while_running runs inside the fake host's loop, after set-up, so it sees the fully assembled
  // app; calling exit(0) there is what lets run return.
  backend.while_running = [&](FakeApp& app) {
    // The dispatcher is handle_invoke.
    RecordingResponder r;
    // Target "Calc" must end as a started "calc.exe", as checked below, proving the invoke went
    // through the real dispatcher.
    app.invoke("open_app", Json{{"target", "Calc"}}, r);
    EXPECT_TRUE(r.resolved());
    started = app.started_programs();
    app.exit(0);
  };
  std::string err;
  EXPECT_EQ(run(backend, &err), 0);
  EXPECT_EQ(err, "");

  // built() holds what the builder was handed at build time: key, plugin names, handlers and hook.
  const auto& built = *backend.built();
  EXPECT_EQ(built.invoke_key, backend.invoke_key);
  EXPECT_EQ(built.plugin_names, (std::vector<std::string>{"store", "global-shortcut"}));
  EXPECT_TRUE(built.plugin_shortcuts.empty());
  EXPECT_TRUE(built.shortcut_handler && built.dispatcher && built.setup_hook);
  EXPECT_EQ(started, std::vector<std::string>{"calc.exe"});

  // The configured window first, then the setup hook, which registers the
  // shortcut and builds the tray icon.
  auto log = backend.log()->entries();
  // Gives the position of the first log entry equal to e, or log.size() when there is none.
  auto at = [&](const std::string& e) {
    return std::find(log.begin(), log.end(), e) - log.begin();
  };
  EXPECT_LT(at("backend.create_builder"), at("backend.build store,global-shortcut"));
  EXPECT_LT(at("host.run"), at("host.create_window main"));
  EXPECT_LT(at("host.create_window main"), at("host.setup"));
  EXPECT_LT(at("host.setup"), at("app.build_tray_icon"));
  ASSERT_TRUE(backend.app()->shortcuts());
  EXPECT_EQ(backend.app()->shortcuts()->registered(),
            std::vector<platform::Shortcut>{TOGGLE_SHORTCUT});

  // The global-shortcut plugin's handler toggles the window.
  auto main = backend.app()->window("main");
  ASSERT_TRUE(main);
  // Made visible first so that one toggle shows as a change to hidden.
  main->visible = true;
  backend.app()->shortcuts()->fire(TOGGLE_SHORTCUT, platform::ShortcutState::pressed);
  EXPECT_FALSE(main->visible);
}

TEST(RunApp, EndsWithTheExitRequestsStatus) {
  FakeBackend backend;
  backend.while_running = [](FakeApp& app) { app.exit(0); };
  EXPECT_EQ(run(backend), 0);
  // Ending the run also removes the tray icon built during set-up.
  EXPECT_TRUE(backend.app()->tray_icons().at(0)->removed);
}

TEST(RunApp, FatalStartUpErrorsEndWithStatus101AndAMessage) {
  struct Case {
    const char* what;
    std::function<void(FakeBackend&)> arrange;
    std::string message;  // what the error stream must hold
  };
  std::vector<Case> cases = {
      {"builder", [](FakeBackend& b) { b.create_builder_error = "no random source"; },
       "no random source"},
      {"host build", [](FakeBackend& b) { b.build_error = "cannot open the X display"; },
       "cannot open the X display"},
      {"window", [](FakeBackend& b) { b.create_window_error = "no webview"; },
       "Failed to setup app: no webview"},
      {"setup hook",
       [](FakeBackend& b) {
         // prepare runs before the setup hook, so the shortcut registration inside the hook fails
         // and the whole set-up fails with the hook's message.
         b.prepare = [](FakeApp& app) {
           app.shortcuts()->register_error = "HotKey already registered: Ctrl+Shift+A";
         };
       },
       "Failed to setup app: error encountered during setup hook: HotKey already "
       "registered: Ctrl+Shift+A"},
  };
  // A fresh backend per case keeps one case's error from reaching the next.
  for (auto& c : cases) {
    FakeBackend backend;
    c.arrange(backend);
    bool ran = false;
    // Stays false when the fatal error ends start-up before the loop body ever runs.
    backend.while_running = [&](FakeApp&) { ran = true; };
    std::string err;
    EXPECT_EQ(run(backend, &err), 101) << c.what;
    std::string lines = err;
    // A message may land on standard error or in the backend's own error lines, so both are joined
    // before searching.
    for (const auto& l : backend.error_lines()) lines += l + "\n";
    EXPECT_NE(lines.find(c.message), std::string::npos) << c.what << ": " << lines;
    EXPECT_FALSE(ran) << c.what;
  }
}

TEST(ContextThread, RunsOnAThreadOfItsOwnWithTheStackAndNameAsked) {
  pthread_t caller = pthread_self();
  bool other_thread = false;
  std::size_t stack = 0;
  // 16 bytes is the Linux limit for a thread name, terminator included; "create-context" needs 15.
  char name[16] = {};
  auto r = run_on_own_thread("create-context", CONTEXT_THREAD_STACK, [&] {
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  ASSERT_TRUE(r);
  EXPECT_TRUE(other_thread);
  // The stack asked for must be at least 8 MiB.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "create-context");
}

TEST(ContextThread, ReportsASystemErrorWhenTheThreadCannotStart) {
  bool ran = false;
  // A stack of 2^62 bytes cannot be allocated, so thread creation fails and the body must never
  // run.
  auto r = run_on_own_thread("create-context", std::size_t{1} << 62, [&] { ran = true; });
  ASSERT_FALSE(r);
  EXPECT_FALSE(ran);
  EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
}

}  // namespace
}  // namespace zorvin::lib

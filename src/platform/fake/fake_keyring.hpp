// An in-memory keyring: secrets by name, a reason to fail every call with,
// answers that can be held back and given in any order, calls that wait on
// the user, and a clock that moves only when a test says so.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/call_log.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::fake {

class FakeKeyring : public Keyring {
 public:
  struct Stored {
    std::string label;
    std::string secret;
  };

  // One call the keyring has taken.
  struct FakeCall : KeyringCall {
    std::string what;  // "store groq", "lookup groq", "delete groq"
    std::function<void()> answer;
    bool on_user = false;
    bool cancelled = false;
    bool waits_on_user() const override { return on_user; }
    void cancel() override { cancelled = true; }
  };

  explicit FakeKeyring(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  // ---- set-up by tests
  std::optional<std::string> unavailable;  // every call fails with this
  bool hold = false;                       // answers wait for release() or answer()
  bool on_user = false;                    // new calls wait on the user

  // ---- what happened
  std::map<std::string, Stored> secrets;
  std::size_t held() const { return held_.size(); }
  // The held calls, oldest first.
  const std::vector<std::shared_ptr<FakeCall>>& held_calls() const { return held_; }
  void release() {
    while (!held_.empty()) answer(0);
  }
  // Answers the i-th held call (in the order taken); later calls may come
  // first, as a real keyring may answer them.
  void answer(std::size_t i) {
    auto call = held_.at(i);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
    call->answer();
  }

  // ---- the clock
  std::chrono::milliseconds now{0};
  void advance(std::chrono::milliseconds by) {
    const auto until = now + by;
    for (;;) {
      auto next = std::min_element(timers_.begin(), timers_.end(),
                                   [](auto& a, auto& b) { return a.first < b.first; });
      if (next == timers_.end() || next->first > until) break;
      now = next->first;
      auto fn = std::move(next->second);
      timers_.erase(next);
      fn();
    }
    now = until;
  }

  // ---- Keyring
  std::chrono::milliseconds answer_within() const override { return std::chrono::seconds(5); }
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers_.emplace_back(now + delay, std::move(fn));
  }

  Call store_secret(const std::string& name, const std::string& label,
                    std::string secret, Done done) override {
    // The secret itself never reaches the log.
    log_->add("keyring.store " + name);
    return take("store " + name, [this, name, label, secret = std::move(secret),
                                  done = std::move(done)]() mutable {
      if (unavailable) return done(std::unexpected(*unavailable));
      secrets[name] = {label, std::move(secret)};
      done({});
    });
  }
  Call lookup_secret(const std::string& name, Found done) override {
    log_->add("keyring.lookup " + name);
    return take("lookup " + name, [this, name, done = std::move(done)] {
      if (unavailable) return done(std::unexpected(*unavailable));
      auto it = secrets.find(name);
      done(it == secrets.end() ? std::optional<std::string>() : it->second.secret);
    });
  }
  Call delete_secret(const std::string& name, Done done) override {
    log_->add("keyring.delete " + name);
    return take("delete " + name, [this, name, done = std::move(done)] {
      if (unavailable) return done(std::unexpected(*unavailable));
      secrets.erase(name);
      done({});
    });
  }

 private:
  Call take(std::string what, std::function<void()> run) {
    auto call = std::make_shared<FakeCall>();
    call->what = std::move(what);
    call->answer = std::move(run);
    call->on_user = on_user;
    if (hold) held_.push_back(call);
    else call->answer();
    return call;
  }

  std::shared_ptr<CallLog> log_;
  std::vector<std::shared_ptr<FakeCall>> held_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
};

}  // namespace zorvin::platform::fake

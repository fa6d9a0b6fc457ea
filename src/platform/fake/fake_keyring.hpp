// An in-memory keyring: secrets by name, a reason to fail every call with,
// and answers that can be held back to show that callers wait for them.
#pragma once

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

  explicit FakeKeyring(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  // ---- set-up by tests
  std::optional<std::string> unavailable;  // every call fails with this
  bool hold = false;                       // answers wait for release()

  // ---- what happened
  std::map<std::string, Stored> secrets;
  std::size_t held() const { return held_.size(); }
  void release() {
    auto pending = std::move(held_);
    held_.clear();
    for (auto& answer : pending) answer();
  }

  void store_secret(const std::string& name, const std::string& label,
                    std::string secret, Done done) override {
    // The secret itself never reaches the log.
    log_->add("keyring.store " + name);
    answer([this, name, label, secret = std::move(secret), done = std::move(done)]() mutable {
      if (unavailable) return done(std::unexpected(*unavailable));
      secrets[name] = {label, std::move(secret)};
      done({});
    });
  }
  void lookup_secret(const std::string& name, Found done) override {
    log_->add("keyring.lookup " + name);
    answer([this, name, done = std::move(done)] {
      if (unavailable) return done(std::unexpected(*unavailable));
      auto it = secrets.find(name);
      done(it == secrets.end() ? std::optional<std::string>() : it->second.secret);
    });
  }
  void delete_secret(const std::string& name, Done done) override {
    log_->add("keyring.delete " + name);
    answer([this, name, done = std::move(done)] {
      if (unavailable) return done(std::unexpected(*unavailable));
      secrets.erase(name);
      done({});
    });
  }

 private:
  void answer(std::function<void()> run) {
    if (hold) held_.push_back(std::move(run));
    else run();
  }

  std::shared_ptr<CallLog> log_;
  std::vector<std::function<void()>> held_;
};

}  // namespace zorvin::platform::fake

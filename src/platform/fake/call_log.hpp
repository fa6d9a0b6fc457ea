// One ordered record of every call made on the in-memory platform, shared by
// all of its objects so that a test can assert the order across them.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace zorvin::platform::fake {

class CallLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Entries that begin with prefix, in order.
  std::vector<std::string> with_prefix(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    std::ranges::copy_if(entries_, std::back_inserter(out),
                         [&](const std::string& e) {
                           return e.starts_with(prefix);
                         });
    return out;
  }
  bool contains(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    return std::ranges::find(entries_, entry) != entries_.end();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace zorvin::platform::fake

// A page-call responder that records every answer, so that a test can check
// that a call was answered exactly once and with what.
#pragma once

#include <memory>
#include <vector>

#include "platform/fake/call_log.hpp"
#include "platform/platform.hpp"

namespace zorvin::platform::fake {

class RecordingResponder : public Responder {
 public:
  struct Answer {
    bool resolved;  // false: rejected
    Json value;
  };

  explicit RecordingResponder(std::shared_ptr<CallLog> log = nullptr)
      : log_(std::move(log)) {}

  void resolve(Json value) override { record(true, std::move(value)); }
  void reject(Json value) override { record(false, std::move(value)); }
  // Answers given later through the deferred responder land in this one's
  // record (copies of this responder share it too).
  std::unique_ptr<Responder> defer() override {
    return std::make_unique<RecordingResponder>(*this);
  }

  const std::vector<Answer>& answers() const { return *answers_; }
  bool answered_once() const { return answers_->size() == 1; }
  bool resolved() const { return answered_once() && (*answers_)[0].resolved; }
  bool rejected() const { return answered_once() && !(*answers_)[0].resolved; }
  // The first answer's value; null when there is none.
  Json value() const { return answers_->empty() ? Json() : (*answers_)[0].value; }

 private:
  void record(bool resolved, Json value) {
    if (log_)
      log_->add(std::string(resolved ? "responder.resolve " :
                                       "responder.reject ") +
                value.dump());
    answers_->push_back({resolved, std::move(value)});
  }

  std::shared_ptr<CallLog> log_;
  std::shared_ptr<std::vector<Answer>> answers_ = std::make_shared<std::vector<Answer>>();
};

}  // namespace zorvin::platform::fake

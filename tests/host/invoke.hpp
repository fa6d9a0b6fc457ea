// One page call handed to handle_invoke on the in-memory platform.
#pragma once

#include <string>
#include <variant>

#include "lib/commands.hpp"
#include "platform/fake/fake.hpp"

namespace zorvin::test {

struct Invoked {
  bool taken;  // what handle_invoke returned
  platform::fake::RecordingResponder responder;
};

inline Invoked invoke(platform::fake::FakeApp& app, const std::string& command,
                      std::variant<platform::Json, platform::Bytes> payload) {
  Invoked out{false, platform::fake::RecordingResponder()};
  platform::InvokeRequest request{app, command, std::move(payload), out.responder};
  out.taken = lib::handle_invoke(request);
  return out;
}

}  // namespace zorvin::test

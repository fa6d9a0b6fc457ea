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

// With the key commands given, whose queues last from call to call.
inline Invoked invoke(platform::fake::FakeApp& app, lib::KeyCommands& keys, const std::string& command,
                      std::variant<platform::Json, platform::Bytes> payload) {
  Invoked out{false, platform::fake::RecordingResponder()};
  platform::InvokeRequest request{app, command, std::move(payload), out.responder};
  out.taken = lib::handle_invoke(request, keys);
  return out;
}

// A call on its own.
inline Invoked invoke(platform::fake::FakeApp& app, const std::string& command,
                      std::variant<platform::Json, platform::Bytes> payload) {
  lib::KeyCommands keys;
  return invoke(app, keys, command, std::move(payload));
}

}  // namespace zorvin::test

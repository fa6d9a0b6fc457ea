// The provider keys kept in the user's keyring, one secret per provider of the
// catalogue. The keyring answers later; the page's call is answered then.
#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "lib/commands.hpp"
#include "platform/concat.hpp"

namespace zorvin::lib {

namespace {

struct KeyProvider {
  std::string_view id;
  std::string_view name;
};

constexpr std::array<KeyProvider, 4> KEY_PROVIDERS{{
    {"groq", "Groq"},
    {"cerebras", "Cerebras"},
    {"together", "Together AI"},
    {"openrouter", "OpenRouter"},
}};

constexpr std::string_view STORE_KEY = "store_key";
constexpr std::string_view READ_KEY = "read_key";
constexpr std::string_view DELETE_KEY = "delete_key";

const KeyProvider* find_provider(std::string_view id) {
  for (const auto& p : KEY_PROVIDERS)
    if (p.id == id) return &p;
  return nullptr;
}

// The call's responder, usable after the dispatcher has returned; shared by
// the keyring's completion callbacks.
std::shared_ptr<platform::Responder> keep(platform::InvokeRequest& request) {
  return std::shared_ptr<platform::Responder>(request.responder.defer());
}

}  // namespace

bool is_key_command(std::string_view name) {
  return name == STORE_KEY || name == READ_KEY || name == DELETE_KEY;
}

bool handle_key_command(platform::InvokeRequest& request) {
  const std::string& name = request.command;
  auto id = read_string_arg(request.payload, name, "provider");
  if (!id) {
    request.responder.reject(id.error());
    return true;
  }
  const KeyProvider* provider = find_provider(*id);
  if (!provider) {
    request.responder.reject("Unknown provider: " + *id);
    return true;
  }
  std::string key;
  if (name == STORE_KEY) {
    auto given = read_string_arg(request.payload, name, "key");
    if (!given) {
      request.responder.reject(given.error());
      return true;
    }
    if (given->empty()) {
      request.responder.reject(std::string("An empty key is no key: nothing was stored"));
      return true;
    }
    key = std::move(*given);
  }

  platform::Keyring* keyring = request.app.keyring();
  if (!keyring) {
    request.responder.reject(std::string("No keyring is available on this platform"));
    return true;
  }
  auto responder = keep(request);
  if (!responder) {
    request.responder.reject(std::string("This platform cannot answer a keyring call"));
    return true;
  }

  auto done = [responder](platform::Result<> r) {
    if (r) responder->resolve(nullptr);
    else responder->reject(r.error());
  };
  const std::string secret_name(provider->id);
  if (name == STORE_KEY) {
    keyring->store_secret(secret_name, platform::concat("ZORVIN API key for ", provider->name),
                          std::move(key), done);
  } else if (name == READ_KEY) {
    keyring->lookup_secret(secret_name, [responder](platform::Result<std::optional<std::string>> r) {
      if (!r) responder->reject(r.error());
      else if (*r) responder->resolve(std::move(**r));
      else responder->resolve(nullptr);
    });
  } else {
    keyring->delete_secret(secret_name, done);
  }
  return true;
}

}  // namespace zorvin::lib

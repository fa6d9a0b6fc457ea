// The provider keys kept in the user's keyring, one secret per provider of the
// catalogue. The keyring answers later; the page's call is answered then.
//
// The calls of one provider run one after another, in the order they arrived,
// so that the last save wins even when the keyring is slow; each is answered
// within the keyring's bound from the moment it arrived, waiting behind
// earlier calls included, unless it waits on the user's unlock. The page's
// per-provider lanes send them in the order the page made them, each once the
// one before has settled; these queues keep that order up to the keyring.
#include <array>
#include <deque>
#include <map>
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

// One page call for the keyring, answered once: by the keyring, or at its
// bound by whatever stopped it.
struct KeyCall {
  using Run = std::function<platform::Keyring::Call(std::function<void(platform::Result<platform::Json>)>)>;
  std::shared_ptr<platform::Responder> responder;
  Run run;
  platform::Keyring::Call call;  // once started
  bool changes = false;  // a store or a delete: its effect may outlive its bound
  bool started = false;
  bool done = false;  // the keyring has answered
  bool answered = false;

  void answer(platform::Result<platform::Json> r) {
    if (answered) return;
    answered = true;
    if (r) responder->resolve(std::move(*r));
    else responder->reject(r.error());
  }
};

// The calls of each provider not finished yet, the running one first.
struct KeyCallQueues : std::enable_shared_from_this<KeyCallQueues> {
  platform::Keyring* keyring = nullptr;
  std::map<std::string, std::deque<std::shared_ptr<KeyCall>>, std::less<>> by_provider;

  std::string too_late() const {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(keyring->answer_within());
    return platform::concat("the keyring did not answer within ",
                            static_cast<long long>(seconds.count()), " seconds");
  }

  void add(const std::string& provider, std::shared_ptr<KeyCall> call) {
    auto& queue = by_provider[provider];
    queue.push_back(call);
    at_bound(provider, call);
    if (queue.size() == 1) start(provider);
  }

  void start(const std::string& provider) {
    auto& queue = by_provider[provider];
    if (queue.empty()) return;
    auto call = queue.front();
    call->started = true;
    std::weak_ptr<KeyCallQueues> self = weak_from_this();
    auto running = call->run([self, provider, call](platform::Result<platform::Json> r) {
      call->done = true;
      call->call.reset();  // the keyring's call holds this one's answer: let both go
      call->answer(std::move(r));
      if (auto queues = self.lock()) queues->finished(provider, call);
    });
    if (!call->done) call->call = std::move(running);
  }

  void finished(const std::string& provider, const std::shared_ptr<KeyCall>& call) {
    auto it = by_provider.find(provider);
    if (it == by_provider.end() || it->second.empty() || it->second.front() != call) return;
    it->second.pop_front();
    start(provider);
  }

  // A call still unanswered at its bound: a running one is stopped (unless
  // the user is unlocking), a waiting one leaves the queue without running.
  void at_bound(const std::string& provider, std::shared_ptr<KeyCall> call) {
    std::weak_ptr<KeyCallQueues> self = weak_from_this();
    keyring->after(keyring->answer_within(), [self, provider, call] {
      auto queues = self.lock();
      if (!queues || call->answered) return;
      auto& queue = queues->by_provider[provider];
      if (call->started) {
        if (call->call && call->call->waits_on_user()) return queues->at_bound(provider, call);
        // Cancelling does not withdraw what the keyring was already sent: a
        // store or delete may still land, so the answer must not say it did not.
        call->answer(std::unexpected(call->changes ? queues->too_late() + std::string(platform::OUTCOME_UNKNOWN)
                                                   : queues->too_late()));
        if (call->call) call->call->cancel();
        return;
      }
      bool unlocking = !queue.empty() && queue.front()->call && queue.front()->call->waits_on_user();
      std::erase(queue, call);
      call->answer(std::unexpected(unlocking ? std::string("the keyring is waiting to be unlocked; nothing was done")
                                             : queues->too_late()));
    });
  }
};

KeyCommands::KeyCommands() : queues_(std::make_shared<KeyCallQueues>()) {}
KeyCommands::~KeyCommands() = default;

bool is_key_command(std::string_view name) {
  return name == STORE_KEY || name == READ_KEY || name == DELETE_KEY;
}

bool KeyCommands::handle(platform::InvokeRequest& request) {
  const std::string& name = request.command;
  if (!is_key_command(name)) return false;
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

  const std::string secret_name(provider->id);
  auto call = std::make_shared<KeyCall>();
  call->responder = std::move(responder);
  call->changes = name != READ_KEY;
  using Answer = std::function<void(platform::Result<platform::Json>)>;
  auto done_of = [](Answer answer) {
    return [answer = std::move(answer)](platform::Result<> r) {
      if (r) answer(platform::Json(nullptr));
      else answer(std::unexpected(r.error()));
    };
  };
  if (name == STORE_KEY) {
    std::string label = platform::concat("ZORVIN API key for ", provider->name);
    call->run = [keyring, secret_name, label, key = std::move(key), done_of](Answer answer) mutable {
      return keyring->store_secret(secret_name, label, std::move(key), done_of(std::move(answer)));
    };
  } else if (name == READ_KEY) {
    call->run = [keyring, secret_name](Answer answer) {
      return keyring->lookup_secret(
          secret_name, [answer = std::move(answer)](platform::Result<std::optional<std::string>> r) {
            if (!r) answer(std::unexpected(r.error()));
            else if (*r) answer(platform::Json(std::move(**r)));
            else answer(platform::Json(nullptr));
          });
    };
  } else {
    call->run = [keyring, secret_name, done_of](Answer answer) {
      return keyring->delete_secret(secret_name, done_of(std::move(answer)));
    };
  }
  queues_->keyring = keyring;  // the app's one keyring
  queues_->add(secret_name, std::move(call));
  return true;
}

}  // namespace zorvin::lib

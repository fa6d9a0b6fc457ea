#include "platform/gtk/keyring.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "platform/concat.hpp"
#include "platform/gtk/gobject.hpp"

namespace zorvin::platform::gtk {

namespace {

// A keyring that does not answer (a prompt nobody answers, a daemon that
// hangs) must not hold up saving or a turn: every call ends within this.
constexpr guint ANSWER_WITHIN_S = 5;
constexpr const char* ATTRIBUTE = "provider";

struct SchemaUnref {
  void operator()(SecretSchema* s) const {
    if (s) secret_schema_unref(s);
  }
};
struct ValueUnref {
  void operator()(SecretValue* v) const {
    if (v) secret_value_unref(v);
  }
};
struct TableUnref {
  void operator()(GHashTable* t) const {
    if (t) g_hash_table_unref(t);
  }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

struct State {
  std::unique_ptr<SecretSchema, SchemaUnref> schema;
  std::function<void(std::string_view)> error_line;
  enum class Phase { connecting, ready, unavailable } phase = Phase::connecting;
  GObjectPtr<SecretService> service;
  std::string reason;                          // why the keyring is unavailable
  std::vector<std::function<void()>> waiting;  // calls made while connecting
  bool said_why = false;
  bool alive = true;

  // The one error-stream line of a run.
  void tell(const std::string& why) {
    if (said_why) return;
    said_why = true;
    error_line(concat("zorvin: the keyring is not used (", why,
                      "); provider keys are kept with the page's own protection"));
  }
};

// One call to the service, cancelled when it has not answered in time and
// freed when its completion arrives (GIO delivers one also after a cancel).
struct Pending {
  using Read = std::function<void(Pending&, GAsyncResult*)>;

  std::shared_ptr<State> state;
  Read read;
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  guint timer = 0;
  bool timed_out = false;

  static Pending* start(std::shared_ptr<State> state, Read read) {
    auto* p = new Pending{std::move(state), std::move(read)};
    p->timer = g_timeout_add_seconds(
        ANSWER_WITHIN_S,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Pending*>(data);
          self->timer = 0;
          self->timed_out = true;
          g_cancellable_cancel(self->cancellable.get());
          return G_SOURCE_REMOVE;
        },
        p);
    return p;
  }

  static void on_complete(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    if (p->timer) g_source_remove(p->timer);
    p->timer = 0;
    if (!p->state->alive) return;
    try {
      p->read(*p, result);
    } catch (const std::exception&) {
      // Nothing may escape into GIO; the page's own bound ends its wait.
    }
  }

  // The failure text of this call.
  std::string failure(GError* error) const {
    GErrorPtr owned(error);
    if (timed_out)
      return concat("the keyring did not answer within ", ANSWER_WITHIN_S, " seconds");
    return owned && owned->message ? std::string(owned->message)
                                   : std::string("the keyring failed");
  }
};

class SecretServiceKeyring : public Keyring {
 public:
  SecretServiceKeyring(std::string schema_name,
                       std::function<void(std::string_view)> error_line)
      : state_(std::make_shared<State>()) {
    state_->schema.reset(secret_schema_new(schema_name.c_str(), SECRET_SCHEMA_NONE,
                                           ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING,
                                           nullptr));
    state_->error_line = std::move(error_line);
    Pending* p = Pending::start(state_, [](Pending& p, GAsyncResult* r) {
      GError* error = nullptr;
      SecretService* service = secret_service_get_finish(r, &error);
      State& s = *p.state;
      if (service) {
        s.service = adopt(service);
        s.phase = State::Phase::ready;
      } else {
        s.reason = concat("no Secret Service answers: ", p.failure(error));
        s.phase = State::Phase::unavailable;
        s.tell(s.reason);
      }
      auto waiting = std::move(s.waiting);
      s.waiting.clear();
      for (auto& call : waiting) call();
    });
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, p->cancellable.get(),
                       Pending::on_complete, p);
  }

  ~SecretServiceKeyring() override { state_->alive = false; }

  void store_secret(const std::string& name, const std::string& label,
                    std::string secret, Done done) override {
    when_connected([state = state_, name, label, secret = std::move(secret),
                    done = std::move(done)]() mutable {
      if (!usable(*state, done)) return;
      ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                      "text/plain"));
      std::fill(secret.begin(), secret.end(), '\0');
      Pending* p = Pending::start(state, [done = std::move(done)](Pending& p, GAsyncResult* r) {
        GError* error = nullptr;
        if (secret_service_store_finish(p.state->service.get(), r, &error)) return done({});
        done(std::unexpected(said(p, p.failure(error))));
      });
      secret_service_store(state->service.get(), state->schema.get(),
                           attributes(*state, name).get(), SECRET_COLLECTION_DEFAULT,
                           label.c_str(), value.get(), p->cancellable.get(),
                           Pending::on_complete, p);
    });
  }

  void lookup_secret(const std::string& name, Found done) override {
    when_connected([state = state_, name, done = std::move(done)]() mutable {
      if (!usable(*state, done)) return;
      Pending* p = Pending::start(state, [done = std::move(done)](Pending& p, GAsyncResult* r) {
        GError* error = nullptr;
        ValuePtr value(secret_service_lookup_finish(p.state->service.get(), r, &error));
        if (error) return done(std::unexpected(said(p, p.failure(error))));
        if (!value) return done(std::optional<std::string>());
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        done(std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0)));
      });
      secret_service_lookup(state->service.get(), state->schema.get(),
                            attributes(*state, name).get(), p->cancellable.get(),
                            Pending::on_complete, p);
    });
  }

  void delete_secret(const std::string& name, Done done) override {
    when_connected([state = state_, name, done = std::move(done)]() mutable {
      if (!usable(*state, done)) return;
      Pending* p = Pending::start(state, [done = std::move(done)](Pending& p, GAsyncResult* r) {
        GError* error = nullptr;
        // False without an error: nothing was stored, which is success here.
        (void)secret_service_clear_finish(p.state->service.get(), r, &error);
        if (error) return done(std::unexpected(said(p, p.failure(error))));
        done({});
      });
      secret_service_clear(state->service.get(), state->schema.get(),
                           attributes(*state, name).get(), p->cancellable.get(),
                           Pending::on_complete, p);
    });
  }

 private:
  static TablePtr attributes(const State& s, const std::string& name) {
    return TablePtr(secret_attributes_build(s.schema.get(), ATTRIBUTE, name.c_str(), nullptr));
  }

  // A failed call after a good connection (a refused unlock, a daemon that
  // went away) is told once, like a failed connection.
  static std::string said(Pending& p, std::string why) {
    p.state->tell(why);
    return why;
  }

  template <class Answer>
  static bool usable(State& s, Answer& done) {
    if (!s.alive) return false;
    if (s.phase == State::Phase::ready) return true;
    done(std::unexpected(s.reason));
    return false;
  }

  void when_connected(std::function<void()> call) {
    if (state_->phase == State::Phase::connecting)
      state_->waiting.push_back(std::move(call));
    else
      call();
  }

  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring(
    std::string schema_name, std::function<void(std::string_view)> error_line) {
  return std::make_unique<SecretServiceKeyring>(std::move(schema_name), std::move(error_line));
}

}  // namespace zorvin::platform::gtk

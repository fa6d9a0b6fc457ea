#include "platform/gtk/keyring.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "platform/concat.hpp"
#include "platform/gtk/gobject.hpp"
#include "platform/gtk/session_bus.hpp"

namespace zorvin::platform::gtk {

namespace {

// The one bound of a key call: the host answers every call within 5 s of its
// arrival, connecting and waiting behind earlier calls of the same provider
// included; the page stops waiting at 7 s, so it hears the host's reason
// rather than its own timeout. The exception is a call that waits on an
// unlock prompt: it is never cancelled (gnome-keyring aborts when a prompt is
// withdrawn under it, and the user needs as long as they need); the page's
// 7 s end that turn, and the call answers once the user is done, or as
// soon as the service that showed the prompt leaves the bus.
constexpr std::chrono::seconds ANSWER_WITHIN{5};
constexpr const char* ATTRIBUTE = "provider";
constexpr const char* SECRET_SERVICE_NAME = "org.freedesktop.secrets";
constexpr const char* LOCKED = "the keyring is locked and was not unlocked";
constexpr const char* GONE_UNDER_PROMPT = "the keyring went away while its unlock prompt was open";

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
struct ObjectListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

// A GIO completion as a C++ callable; nothing may escape into GIO.
using Step = std::function<void(GAsyncResult*)>;
void on_step(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Step> step(static_cast<Step*>(data));
  try {
    (*step)(result);
  } catch (const std::exception&) {
    // The caller's own bound ends its wait.
  }
}
gpointer step(Step s) { return new Step(std::move(s)); }

// The error of a service that is gone or was restarted: its session (and
// with it every secret in transit) is no longer known.
bool lost_session(const GError* error) {
  if (!error) return false;
  if (g_dbus_error_is_remote_error(error)) {
    GCharPtr name(g_dbus_error_get_remote_error(error));
    if (name && std::string_view(name.get()) == "org.freedesktop.Secret.Error.NoSession") return true;
  }
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

struct State {
  std::unique_ptr<SecretSchema, SchemaUnref> schema;
  std::function<void(std::string_view)> error_line;
  GObjectPtr<GDBusConnection> bus;
  guint watch = 0;
  // idle: not connected (yet, or again after the service went away).
  enum class Phase { idle, connecting, ready, unavailable } phase = Phase::idle;
  GObjectPtr<SecretService> service;
  std::string reason;                          // why the keyring is unavailable
  // A connection that failed or timed out is tried again at the next call
  // (a slow daemon keeps its name, so no change of owner would say it is
  // back); with no bus at all there is nothing to try.
  bool retry = true;
  std::vector<std::function<void()>> waiting;  // calls made while connecting
  bool said_unused = false;
  // One unlock prompt at a time; calls that need one meanwhile wait for it.
  // Its cancellable is cancelled only when the service goes away: libsecret
  // would otherwise wait for ever on a prompt whose daemon died.
  bool unlocking = false;
  GObjectPtr<GCancellable> prompt;
  unsigned prompt_round = 0;
  std::vector<std::function<void(bool gone)>> after_unlock;
  bool alive = true;

  // A keyring that is not used at all: one line in a run.
  void tell_unused(const std::string& why) {
    if (said_unused) return;
    said_unused = true;
    error_line(concat("zorvin: the keyring is not used (", why,
                      "); provider keys are kept with the page's own protection"));
  }

  void resume_waiting() {
    auto calls = std::move(waiting);
    waiting.clear();
    for (auto& call : calls) call();
  }

  void drop() {
    service.reset();
    phase = Phase::idle;
  }

  // The prompt is over: answered, dismissed, or gone with its service.
  void end_unlock(bool gone) {
    unlocking = false;
    prompt.reset();
    auto resumes = std::move(after_unlock);
    after_unlock.clear();
    for (auto& resume : resumes) resume(gone);
  }

  // The service left the bus: every call waiting on its prompt fails now,
  // and the next call connects (and prompts) afresh.
  void service_gone() {
    if (phase == Phase::ready) drop();
    if (!unlocking) return;
    GObjectPtr<GCancellable> withdrawn = std::move(prompt);
    end_unlock(true);
    g_cancellable_cancel(withdrawn.get());
  }

  void connect(const std::shared_ptr<State>& self) {
    phase = Phase::connecting;
    // One reference for the completion, one for the timer.
    GCancellable* c = g_cancellable_new();
    // The connection counts against the bound of the calls waiting for it.
    guint timer = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ANSWER_WITHIN.count()),
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(data));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(c), g_object_unref);
    std::weak_ptr<State> weak = self;
    secret_service_open(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, on_step,
        step([weak, c, timer](GAsyncResult* r) {
          auto cancellable = adopt(c);
          bool timed_out = g_cancellable_is_cancelled(c);
          if (!timed_out) g_source_remove(timer);
          GError* error = nullptr;
          auto service = adopt(secret_service_open_finish(r, &error));
          GErrorPtr owned(error);
          auto s = weak.lock();
          if (!s || !s->alive) return;
          if (service) {
            s->service = std::move(service);
            s->phase = Phase::ready;
            if (s->said_unused) {
              s->said_unused = false;
              s->error_line("zorvin: the keyring answers again; provider keys are kept in it");
            }
          } else {
            s->reason = concat("no Secret Service answers: ",
                               timed_out ? concat("it did not answer within ",
                                                  static_cast<int>(ANSWER_WITHIN.count()), " seconds")
                               : owned && owned->message ? std::string(owned->message)
                                                         : std::string("the connection failed"));
            s->phase = Phase::unavailable;
            s->tell_unused(s->reason);
          }
          s->resume_waiting();
        }));
  }
};

// One call: its own cancellable for every bounded step; the unlock prompt
// alone goes without one.
struct SecretCall : KeyringCall {
  std::shared_ptr<State> state;
  std::string what;  // "read the key of groq"
  GObjectPtr<SecretService> service;
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  bool on_user = false;
  bool unlock_tried = false;
  bool reconnected = false;
  std::function<void()> run;  // the call from its start, after a reconnection too
  std::function<void(std::string)> fail_with;

  bool waits_on_user() const override { return on_user; }
  void cancel() override { g_cancellable_cancel(cancellable.get()); }

  GCancellable* bounded() const { return cancellable.get(); }
  SecretService* svc() const { return service.get(); }

  // Runs then once connected; a call made while the service is being
  // (re)connected waits for it.
  void when_connected(std::function<void()> then) {
    auto s = state;
    if (s->phase == State::Phase::ready) return start_with(std::move(then));
    if (s->phase == State::Phase::unavailable) {
      if (!s->retry) return fail_with(s->reason);
      s->phase = State::Phase::idle;
    }
    s->waiting.push_back([self = shared(), then = std::move(then)]() mutable {
      if (self->state->phase != State::Phase::ready) return self->fail_with(self->state->reason);
      self->start_with(std::move(then));
    });
    if (s->phase == State::Phase::idle) s->connect(s);
  }

  void start_with(std::function<void()> then) {
    if (g_cancellable_is_cancelled(bounded())) return fail(nullptr);
    service = retain(state->service.get());
    then();
  }

  // A failed step: a lost session connects again and runs the call once
  // more; anything else ends the call, with one line saying what failed.
  void fail(GError* error) {
    GErrorPtr owned(error);
    if (lost_session(error) && !reconnected && !g_cancellable_is_cancelled(bounded())) {
      reconnected = true;
      if (state->service.get() == service.get()) state->drop();
      return run();
    }
    std::string why = g_cancellable_is_cancelled(bounded())
                          ? concat("the keyring did not answer within ",
                                   static_cast<int>(ANSWER_WITHIN.count()), " seconds")
                      : owned && owned->message ? std::string(owned->message)
                                                : std::string("the keyring failed");
    if (lost_session(error)) state->drop();
    refuse(why);
  }

  // The call fails; the error stream says what failed.
  void refuse(const std::string& why) {
    state->error_line(concat("zorvin: the keyring could not ", what, ": ", why));
    fail_with(why);
  }

  // Asks the user to unlock these objects (items or collections) and then
  // runs then, which looks again. Never cancelled: see ANSWER_WITHIN.
  void unlock(ObjectList objects, std::function<void()> then) {
    unlock_tried = true;
    on_user = true;
    auto self = shared();
    auto resume = [self, then = std::move(then)](bool gone) {
      self->on_user = false;
      if (!self->state->alive) return;
      if (gone) return self->refuse(GONE_UNDER_PROMPT);
      then();
    };
    if (state->unlocking) return state->after_unlock.push_back(std::move(resume));
    state->unlocking = true;
    state->prompt = adopt(g_cancellable_new());
    const unsigned round = ++state->prompt_round;
    state->after_unlock.push_back(std::move(resume));
    state->error_line("zorvin: waiting for the keyring to be unlocked (its unlock prompt is open)");
    secret_service_unlock(svc(), objects.get(), state->prompt.get(), on_step,
                          step([self, round](GAsyncResult* r) {
                            GError* error = nullptr;
                            (void)secret_service_unlock_finish(self->svc(), r, nullptr, &error);
                            GErrorPtr owned(error);
                            // A prompt whose service went has been ended already.
                            State& s = *self->state;
                            if (s.unlocking && s.prompt_round == round) s.end_unlock(false);
                          }));
  }

  std::shared_ptr<SecretCall> shared() { return std::static_pointer_cast<SecretCall>(self_.lock()); }
  std::weak_ptr<KeyringCall> self_;
};

// The default collection, for a store: locked → unlocked first, once.
void with_default_collection_unlocked(std::shared_ptr<SecretCall> call, std::function<void()> then) {
  secret_collection_for_alias(
      call->svc(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call->bounded(), on_step,
      step([call, then](GAsyncResult* r) {
        GError* error = nullptr;
        auto collection = adopt(secret_collection_for_alias_finish(r, &error));
        if (error) return call->fail(error);
        if (!collection || !secret_collection_get_locked(collection.get())) return then();
        if (call->unlock_tried) return call->refuse(LOCKED);
        ObjectList objects(g_list_append(nullptr, collection.release()));
        call->unlock(std::move(objects),
                     [call, then] { with_default_collection_unlocked(call, then); });
      }));
}

// The items stored under the name, every one unlocked: found (possibly
// none) → then; a locked one, or nothing found in a locked collection →
// the user is asked once; still locked → the call fails, it never answers
// "nothing stored".
void with_items_unlocked(std::shared_ptr<SecretCall> call, std::string name,
                         std::function<void(ObjectList)> then) {
  TablePtr attrs(secret_attributes_build(call->state->schema.get(), ATTRIBUTE, name.c_str(), nullptr));
  secret_service_search(
      call->svc(), call->state->schema.get(), attrs.get(), SECRET_SEARCH_ALL, call->bounded(),
      on_step, step([call, name, then](GAsyncResult* r) {
        GError* error = nullptr;
        ObjectList items(secret_service_search_finish(call->svc(), r, &error));
        if (error) return call->fail(error);
        bool locked = false;
        for (GList* l = items.get(); l; l = l->next)
          locked = locked || secret_item_get_locked(SECRET_ITEM(l->data));
        auto again = [call, name, then] { with_items_unlocked(call, name, then); };
        if (locked) {
          if (call->unlock_tried) return call->refuse(LOCKED);
          return call->unlock(std::move(items), again);
        }
        if (items || call->unlock_tried) return then(std::move(items));
        // Nothing found: a locked collection may hide what it holds; once
        // it is open, look again.
        with_default_collection_unlocked(call, [call, name, then] {
          if (!call->unlock_tried) return then(ObjectList());
          with_items_unlocked(call, name, then);
        });
      }));
}

class SecretServiceKeyring : public Keyring {
 public:
  SecretServiceKeyring(std::string schema_name,
                       std::function<void(std::string_view)> error_line)
      : state_(std::make_shared<State>()) {
    state_->schema.reset(secret_schema_new(schema_name.c_str(), SECRET_SCHEMA_NONE,
                                           ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING,
                                           nullptr));
    state_->error_line = std::move(error_line);
    // No bus, no keyring: starting one (and a keyring daemon on it) would
    // outlive us, and nothing of the user's could be on it. (The backend
    // has kept the rest of the process from starting one too.)
    state_->bus = session_bus();
    if (!state_->bus) {
      state_->reason = "there is no session bus";
      state_->retry = false;
      state_->phase = State::Phase::unavailable;
      state_->tell_unused(state_->reason);
      return;
    }
    state_->connect(state_);
    // A restarted service has forgotten our session: connect again when its
    // name comes back.
    auto* weak = new std::weak_ptr<State>(state_);
    state_->watch = g_bus_watch_name_on_connection(
        state_->bus.get(), SECRET_SERVICE_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          auto s = static_cast<std::weak_ptr<State>*>(data)->lock();
          if (!s || !s->alive) return;
          if (s->phase == State::Phase::idle || s->phase == State::Phase::unavailable) s->connect(s);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto s = static_cast<std::weak_ptr<State>*>(data)->lock();
          if (s && s->alive) s->service_gone();
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
  }

  ~SecretServiceKeyring() override {
    state_->alive = false;
    if (state_->watch) g_bus_unwatch_name(state_->watch);
  }

  std::chrono::milliseconds answer_within() const override { return ANSWER_WITHIN; }

  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          try {
            (*static_cast<std::function<void()>*>(data))();
          } catch (const std::exception&) {
          }
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  Keyring::Call store_secret(const std::string& name, const std::string& label,
                             std::string secret, Done done) override {
    // Wiped when the call lets go of it, not after the first try: a call
    // retried after a reconnection stores it again.
    std::shared_ptr<std::string> kept(new std::string(std::move(secret)), [](std::string* s) {
      std::fill(s->begin(), s->end(), '\0');
      delete s;
    });
    return start(concat("store the key of ", name), done, [name, label, kept, done](const CallPtr& self) {
      with_default_collection_unlocked(self, [self, name, label, kept, done] {
        ValuePtr value(secret_value_new(kept->data(), static_cast<gssize>(kept->size()), "text/plain"));
        TablePtr attrs(secret_attributes_build(self->state->schema.get(), ATTRIBUTE, name.c_str(), nullptr));
        secret_service_store(self->svc(), self->state->schema.get(), attrs.get(),
                             SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                             self->bounded(), on_step, step([self, done](GAsyncResult* r) {
                               GError* error = nullptr;
                               if (secret_service_store_finish(self->svc(), r, &error)) return done({});
                               self->fail(error);
                             }));
      });
    });
  }

  Keyring::Call lookup_secret(const std::string& name, Found done) override {
    return start(concat("read the key of ", name), done, [name, done](const CallPtr& self) {
      with_items_unlocked(self, name, [self, done](ObjectList items) {
        if (!items) return done(std::optional<std::string>());
        std::shared_ptr<SecretItem> item(retain(SECRET_ITEM(items->data)).release(), GObjectUnref());
        secret_item_load_secret(
            item.get(), self->bounded(), on_step,
            step([self, done, item](GAsyncResult* r) {
              GError* error = nullptr;
              if (!secret_item_load_secret_finish(item.get(), r, &error)) return self->fail(error);
              ValuePtr value(secret_item_get_secret(item.get()));
              if (!value) return self->refuse("the keyring gave no secret for a stored key");
              gsize length = 0;
              const gchar* bytes = secret_value_get(value.get(), &length);
              done(std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0)));
            }));
      });
    });
  }

  Keyring::Call delete_secret(const std::string& name, Done done) override {
    return start(concat("delete the key of ", name), done, [name, done](const CallPtr& self) {
      with_items_unlocked(self, name, [self, name, done](ObjectList items) {
        if (!items) return done({});
        TablePtr attrs(secret_attributes_build(self->state->schema.get(), ATTRIBUTE, name.c_str(), nullptr));
        secret_service_clear(self->svc(), self->state->schema.get(), attrs.get(), self->bounded(),
                             on_step, step([self, done](GAsyncResult* r) {
                               GError* error = nullptr;
                               // False without an error: nothing was stored, success here.
                               (void)secret_service_clear_finish(self->svc(), r, &error);
                               if (error) return self->fail(error);
                               done({});
                             }));
      });
    });
  }

 private:
  using CallPtr = std::shared_ptr<SecretCall>;

  // The frame of every call: made, then its body run once the service is
  // connected, from its start again after a reconnection.
  template <class Answer>
  CallPtr start(std::string what, Answer done, std::function<void(const CallPtr&)> body) {
    auto call = std::make_shared<SecretCall>();
    call->self_ = call;
    call->state = state_;
    call->what = std::move(what);
    call->fail_with = [done](std::string why) { done(std::unexpected(std::move(why))); };
    call->run = [raw = call.get(), body = std::move(body)] {
      auto self = raw->shared();
      self->when_connected([self, body] { body(self); });
    };
    call->run();
    return call;
  }

  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring(
    std::string schema_name, std::function<void(std::string_view)> error_line) {
  return std::make_unique<SecretServiceKeyring>(std::move(schema_name), std::move(error_line));
}

}  // namespace zorvin::platform::gtk

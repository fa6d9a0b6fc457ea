// The roles the desktop host relies on. Program code (src/lib) talks to these
// types only; a backend (gtk/, fake/) fills in the protected hooks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected_compat.hpp"  // std::expected

namespace zorvin::context {
struct ApplicationContext;
}

namespace zorvin::platform {

template <class T = void>
using Result = std::expected<T, std::string>;
using Json = nlohmann::json;

class App;

// ---------------------------------------------------------------- shortcuts

// Modifier bits and key codes in the numbering the shortcut record uses.
inline constexpr std::uint32_t MOD_ALT = 0x1;
inline constexpr std::uint32_t MOD_CONTROL = 0x8;
inline constexpr std::uint32_t MOD_SHIFT = 0x200;
inline constexpr std::uint32_t MOD_SUPER = 0x800;
inline constexpr std::uint32_t KEY_A = 19;

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::uint32_t key_code = 0;
  std::uint32_t id = 0;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState : std::uint8_t { pressed = 0, released = 1 };

using ShortcutHandler =
    std::function<void(App&, const Shortcut&, ShortcutState)>;

// ------------------------------------------------------------ menus, tray

struct MenuItemOptions {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
};

struct MenuEvent {
  std::string id;
};

enum class MouseButton : std::uint8_t { left, right, middle };
enum class MouseButtonState : std::uint8_t { down, up };

struct TrayIconEvent {
  enum class Kind : std::uint8_t { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;        // click, double_click
  MouseButtonState state = MouseButtonState::up; // click
  std::string id;
};

// RGBA, 8 bits a channel, not premultiplied, rows from the top.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class TrayIcon;

struct TrayIconOptions {
  Image icon;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = true;
  std::function<void(App&, const MenuEvent&)> on_menu_event;
  std::function<void(TrayIcon&, const TrayIconEvent&)> on_tray_icon_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual App& app() = 0;
};

// ------------------------------------------------------------------ windows

class WindowEvent {
 public:
  enum class Kind : std::uint8_t {
    resized,
    moved,
    close_requested,
    destroyed,
    focused,
    unfocused,
    scale_factor_changed,
    drag_drop,
    theme_changed,
  };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // Only meaningful for close_requested: the close does not happen.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

using WindowEventListener = std::function<void(WindowEvent&)>;

class Window {
 public:
  virtual ~Window() = default;
  const std::string& label() const { return label_; }
  // A minimized window counts as visible.
  Result<bool> is_visible() { return do_is_visible(); }
  Result<> show() { return do_show(); }
  Result<> hide() { return do_hide(); }
  // Foreground and keyboard focus; does nothing unless visible, not minimized
  // and not already focused.
  Result<> set_focus() { return do_set_focus(); }
  Result<std::string> title() { return do_title(); }
  void on_window_event(WindowEventListener listener) {
    do_on_window_event(std::move(listener));
  }

 protected:
  explicit Window(std::string label) : label_(std::move(label)) {}
  virtual Result<bool> do_is_visible() = 0;
  virtual Result<> do_show() = 0;
  virtual Result<> do_hide() = 0;
  virtual Result<> do_set_focus() = 0;
  virtual Result<std::string> do_title() {
    return std::unexpected(std::string("title is not supported on this platform"));
  }
  virtual void do_on_window_event(WindowEventListener listener) = 0;

 private:
  std::string label_;
};

// ------------------------------------------------------------- page calls

// Answers one page call exactly once; later answers are ignored.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(Json value) = 0;
  // For a command that answers after the dispatcher has returned: a
  // responder that stays usable on the main thread, while this one is spent.
  // Null when the platform can answer only during the call.
  virtual std::unique_ptr<Responder> defer() { return nullptr; }
};

using Bytes = std::vector<std::uint8_t>;

struct InvokeRequest {
  App& app;
  std::string command;
  std::variant<Json, Bytes> payload;
  Responder& responder;
};

// Returns false when it does not know the command (the platform then answers
// "Command <name> not found").
using Dispatcher = std::function<bool(InvokeRequest&)>;
using SetupHook = std::function<Result<>(App&)>;

// ------------------------------------------------------------------ plugins

struct StorePlugin {};
struct GlobalShortcutPlugin {
  std::vector<Shortcut> shortcuts;
  ShortcutHandler handler;
};
using Plugin = std::variant<StorePlugin, GlobalShortcutPlugin>;

inline Plugin store_plugin() { return StorePlugin{}; }
inline Plugin global_shortcut_plugin(ShortcutHandler handler) {
  return GlobalShortcutPlugin{{}, std::move(handler)};
}
inline std::string_view plugin_name(const Plugin& p) {
  return std::holds_alternative<StorePlugin>(p) ? "store" : "global-shortcut";
}

// The global-shortcut facility of a built host (present when the plugin was
// added). Registering a taken combination fails with a text that begins
// "HotKey already registered: ".
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual Result<> register_shortcut(const Shortcut& shortcut) = 0;
  // The shortcuts registered so far, in their order.
  virtual const std::vector<Shortcut>& registered() const = 0;
};

// ---------------------------------------------------------------- keyring

// The user's keyring: one secret per name under the application's
// identifier. Each call answers once, later, on the main thread; when no
// keyring is used, every call fails with the reason. "Nothing stored" (none)
// and "could not be read" (a failure: locked, refused, away) stay apart.
//
// A call in flight can be stopped at its caller's bound, except while it
// waits on the user (an unlock prompt): cancelling that would withdraw the
// prompt under the user's hands, so it goes on until the user is done.
// Said after a failure whose call may still take effect (a store or delete
// that the keyring was sent but did not answer in time): the page then counts
// the keyring as possibly holding the key.
inline constexpr std::string_view OUTCOME_UNKNOWN = "; it may still take effect";

class KeyringCall {
 public:
  virtual ~KeyringCall() = default;
  virtual bool waits_on_user() const = 0;
  // Ends the call soon with a failure; its answer still comes.
  virtual void cancel() = 0;
};

class Keyring {
 public:
  virtual ~Keyring() = default;
  using Done = std::function<void(Result<>)>;
  // The secret, or none when nothing is stored under the name.
  using Found = std::function<void(Result<std::optional<std::string>>)>;
  using Call = std::shared_ptr<KeyringCall>;

  virtual Call store_secret(const std::string& name, const std::string& label,
                            std::string secret, Done done) = 0;
  virtual Call lookup_secret(const std::string& name, Found done) = 0;
  // Succeeds also when nothing was stored.
  virtual Call delete_secret(const std::string& name, Done done) = 0;

  // How long a caller waits for any one call, from the moment it is made.
  virtual std::chrono::milliseconds answer_within() const = 0;
  // Runs fn once on the main thread after delay: the clock of that bound.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// ---------------------------------------------------------------- the app

class App {
 public:
  virtual ~App() = default;

  virtual const context::ApplicationContext& context() const = 0;
  // The window with this label, or none.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Asks the event loop to end the process with this status; returns at once.
  virtual void exit(int code) = 0;
  // Null when the global-shortcut plugin was not added.
  virtual GlobalShortcuts* global_shortcut() = 0;

  virtual Result<std::shared_ptr<MenuItem>> create_menu_item(
      MenuItemOptions options) = 0;
  virtual Result<std::shared_ptr<Menu>> create_menu(
      std::vector<std::shared_ptr<MenuItem>> items) = 0;
  // Adds the icon to the notification area and to the host's list of icons,
  // which keeps it until the process ends.
  virtual Result<std::shared_ptr<TrayIcon>> build_tray_icon(
      TrayIconOptions options) = 0;

  // Hands an http(s) address to the desktop's default handler.
  virtual Result<> open_url(const std::string& url) = 0;
  // Starts a program by file name, detached, without arguments or a shell.
  virtual Result<> start_program(const std::string& file_name) = 0;
  // Null when the platform has no keyring.
  virtual Keyring* keyring() { return nullptr; }
};

// ------------------------------------------------------------ text helpers

// Full Unicode lower-casing (special and context-dependent mappings
// included), the same in every locale.
std::string unicode_lowercase(std::string_view text);
// Success when text is an absolute http or https address (the scheme in any
// letter case) with a host; otherwise a text saying why not.
Result<> check_web_address(std::string_view text);
// "<message> (os error <code>)" for an errno value, in English whatever the
// locale.
std::string os_error_text(int code);

// ------------------------------------------------------- builder and host

class HostBuilder {
 public:
  explicit HostBuilder(std::string invoke_key)
      : invoke_key_(std::move(invoke_key)) {}

  HostBuilder& plugin(Plugin p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  HostBuilder& invoke_handler(Dispatcher d) {
    dispatcher_ = std::move(d);
    return *this;
  }
  HostBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }

  const std::string& invoke_key() const { return invoke_key_; }
  const std::vector<Plugin>& plugins() const { return plugins_; }
  const Dispatcher& dispatcher() const { return dispatcher_; }
  const SetupHook& setup_hook() const { return setup_; }

 private:
  std::string invoke_key_;
  std::vector<Plugin> plugins_;
  Dispatcher dispatcher_;  // empty: every own command is "not found"
  SetupHook setup_;        // empty: set-up does nothing
};

class Host {
 public:
  virtual ~Host() = default;
  // Runs the event loop on the calling (main) thread until the process is to
  // end; returns the exit status.
  virtual int run() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Draws the launch's invoke key.
  virtual Result<HostBuilder> create_builder() = 0;
  virtual Result<std::unique_ptr<Host>> build(
      HostBuilder builder, context::ApplicationContext context) = 0;
};

}  // namespace zorvin::platform

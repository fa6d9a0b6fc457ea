// Page calls from arbitrary bytes: reading the bridge message, the access
// decision, the platform command groups (the store among them, on a folder of
// its own), argument reading, the two page commands and the key commands.
// Nothing is started or opened: the app records what it was asked, and the
// fuzzer checks that only the listed programs and only web addresses, exactly
// as sent, get that far, and that no store file lands outside the store
// folder. Its keyring is in memory, with a clock of its own; it checks that
// it never has two calls of one provider at once, and every call is answered
// exactly once by the end of the input, its bound having passed.
//
// An input is up to MAX_CALLS lines, delivered in order to one bridge (so a
// store loaded by one line is there for the next). A line is a flag byte,
// then either a whole message as the page might post it (flag bit 0 set) or
// "<command> <argument JSON>", wrapped in a well-formed envelope (bit 1: a
// wrong key, bit 2: a remote page). The keyring answers the line's call at
// once, after the next line (bit 3) or never (bit 6); with bit 7 the call
// waits on the user's unlock, which is never cancelled, and a prompt left
// open is answered by the user once every bound has passed. A second passes
// after each line. Seeds: fuzz/corpus/invoke.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_control.hpp"
#include "context/app_context.hpp"
#include "lib/commands.hpp"
#include "platform/bridge/delivery.hpp"
#include "platform/fake/fake_keyring.hpp"

namespace zorvin::access::tables {
namespace {
constexpr std::string_view MAIN[] = {"main"};
constexpr GrantRow LOCAL_MAIN[] = {{MAIN, {}, GrantOrigin::local, {}}};
constexpr AllowedRow ALLOWED[] = {
    {"plugin:app|name", LOCAL_MAIN},       {"plugin:app|version", LOCAL_MAIN},
    {"plugin:menu|new", LOCAL_MAIN},       {"plugin:window|hide", LOCAL_MAIN},
    {"plugin:window|is_visible", LOCAL_MAIN}, {"plugin:window|show", LOCAL_MAIN},
    {"plugin:window|title", LOCAL_MAIN},
    {"plugin:store|clear", LOCAL_MAIN},      {"plugin:store|delete", LOCAL_MAIN},
    {"plugin:store|entries", LOCAL_MAIN},    {"plugin:store|get", LOCAL_MAIN},
    {"plugin:store|get_store", LOCAL_MAIN},  {"plugin:store|has", LOCAL_MAIN},
    {"plugin:store|keys", LOCAL_MAIN},       {"plugin:store|length", LOCAL_MAIN},
    {"plugin:store|load", LOCAL_MAIN},       {"plugin:store|reload", LOCAL_MAIN},
    {"plugin:store|reset", LOCAL_MAIN},      {"plugin:store|save", LOCAL_MAIN},
    {"plugin:store|set", LOCAL_MAIN},        {"plugin:store|values", LOCAL_MAIN},
};
}  // namespace
// A small access list of the same shape as the built-in one.
std::span<const ManifestRow> manifests() { return {}; }
std::span<const AllowedRow> allowed() { return ALLOWED; }
}  // namespace zorvin::access::tables

namespace {

using namespace zorvin;
using platform::Json;

class FuzzWindow : public platform::Window {
 public:
  FuzzWindow() : Window("main") {}
 protected:
  platform::Result<bool> do_is_visible() override { return visible_; }
  platform::Result<> do_show() override { visible_ = true; return {}; }
  platform::Result<> do_hide() override { visible_ = false; return {}; }
  platform::Result<> do_set_focus() override { return {}; }
  void do_on_window_event(platform::WindowEventListener) override {}
 private:
  bool visible_ = true;
};

class FuzzApp : public platform::App {
 public:
  std::vector<std::string> started, opened;

  const context::ApplicationContext& context() const override { return context_; }
  std::shared_ptr<platform::Window> get_window(std::string_view label) override {
    return label == "main" ? window_ : nullptr;
  }
  void exit(int) override {}
  platform::GlobalShortcuts* global_shortcut() override { return nullptr; }
  platform::Result<std::shared_ptr<platform::MenuItem>> create_menu_item(
      platform::MenuItemOptions) override {
    return std::unexpected(std::string("no menus"));
  }
  platform::Result<std::shared_ptr<platform::Menu>> create_menu(
      std::vector<std::shared_ptr<platform::MenuItem>>) override {
    return std::unexpected(std::string("no menus"));
  }
  platform::Result<std::shared_ptr<platform::TrayIcon>> build_tray_icon(
      platform::TrayIconOptions) override {
    return std::unexpected(std::string("no tray"));
  }
  platform::Result<> open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  platform::Result<> start_program(const std::string& file) override {
    started.push_back(file);
    return {};
  }
  platform::Keyring* keyring() override { return &keyring_; }
  platform::fake::FakeKeyring keyring_{std::make_shared<platform::fake::CallLog>()};

 private:
  context::ApplicationContext context_;
  std::shared_ptr<FuzzWindow> window_ = std::make_shared<FuzzWindow>();
};

// One call's answers, also those given later through a deferred responder.
struct Answers {
  int count = 0;
  bool resolved = false;
};

class CountingResponder : public platform::Responder {
 public:
  explicit CountingResponder(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
  void resolve(Json) override {
    if (++answers_->count > 1) __builtin_trap();
    answers_->resolved = true;
  }
  void reject(Json value) override {
    if (++answers_->count > 1) __builtin_trap();
    if (!value.is_string()) __builtin_trap();  // failures are always texts
  }
  std::unique_ptr<Responder> defer() override {
    return std::make_unique<CountingResponder>(answers_);
  }

 private:
  std::shared_ptr<Answers> answers_;
};

// Gives the keyring's answers to these calls, those still held.
void answer_calls(platform::fake::FakeKeyring& keyring,
                  const std::vector<std::shared_ptr<platform::fake::FakeKeyring::FakeCall>>& calls) {
  for (const auto& call : calls) {
    const auto& held = keyring.held_calls();
    for (std::size_t i = 0; i < held.size(); ++i)
      if (held[i] == call) {
        keyring.answer(i);
        break;
      }
  }
}

// The keyring's calls in flight: never two of one provider, and none that
// waits on the user cancelled.
void check_calls_in_flight(const platform::fake::FakeKeyring& keyring) {
  std::vector<std::string> names;
  for (const auto& call : keyring.held_calls()) {
    if (call->on_user && call->cancelled) __builtin_trap();
    std::string name = call->what.substr(call->what.find(' ') + 1);
    for (const auto& n : names)
      if (n == name) __builtin_trap();
    names.push_back(name);
  }
}

constexpr const char* KEY = "00112233445566778899aabbccddeeff";
constexpr std::size_t MAX_CALLS = 8;

bool web_address(const std::string& url) {
  auto lower = platform::unicode_lowercase(url.substr(0, 8));
  return (lower.starts_with("http://") || lower.starts_with("https://")) &&
         platform::check_web_address(url).has_value();
}

bool listed_program(const std::string& program) {
  return program == "cmd.exe" || program == "calc.exe" || program == "notepad.exe" ||
         program == "mspaint.exe" || program == "explorer.exe";
}

// <tmp>/zorvin-invoke-fuzz-XXXXXX/stores: the store folder; its parent holds
// nothing else, so anything else found there came out of the store folder.
struct StoreRoot {
  std::filesystem::path root, stores;
  StoreRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() /
                        "zorvin-invoke-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    stores = root / "stores";
    std::filesystem::create_directory(stores);
    std::atexit([] { std::filesystem::remove_all(instance().root); });
  }
  static StoreRoot& instance() {
    static StoreRoot* r = new StoreRoot;  // never destroyed: the exit hook reads it
    return *r;
  }
  // Checks that nothing left the folder, then empties it for the next input.
  void check_and_clear() const {
    for (const auto& e : std::filesystem::directory_iterator(root))
      if (e.path() != stores) __builtin_trap();
    if (!std::filesystem::is_empty(stores)) {
      std::filesystem::remove_all(stores);
      std::filesystem::create_directory(stores);
    }
  }
};

// The message text of one line; false when the line is too short to be one.
bool message_of(std::string_view line, std::string& text) {
  if (line.size() < 2) return false;
  const unsigned char flags = static_cast<unsigned char>(line[0]);
  std::string_view rest = line.substr(1);
  if (flags & 1) {
    text = std::string(rest);
    return true;
  }
  const std::size_t space = rest.find(' ');
  std::string_view cmd = rest.substr(0, space);
  std::string_view arg_text = space == std::string_view::npos ? "" : rest.substr(space + 1);
  Json args = Json::parse(arg_text, nullptr, false);
  if (args.is_discarded()) args = std::string(arg_text);
  Json m = {{"key", (flags & 2) ? "wrong" : KEY}, {"doc", "d0c"}, {"id", 1},
            {"cmd", cmd}, {"args", args},
            {"origin", (flags & 4) ? "http://127.0.0.1/" : "zorvin://localhost/"}};
  text = m.dump(-1, ' ', false, Json::error_handler_t::replace);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto acl = std::make_shared<const access::AccessControl>(
      *access::AccessControl::build());
  const StoreRoot& store_root = StoreRoot::instance();
  FuzzApp app;
  std::string dropped;
  platform::bridge::CommandBridge::Config config;
  config.invoke_key = KEY;
  config.dispatcher = lib::invoke_handler();
  config.app_name = "ZORVIN";
  config.store_folder = store_root.stores;
  config.error_line = [&](std::string_view line) { dropped = line; };
  // Each drop a quiet second after the last, so that each is told in full.
  config.now = [t = platform::bridge::DropLines::Clock::time_point()]() mutable {
    return t += std::chrono::seconds(2);
  };
  platform::bridge::CommandBridge bridge(std::move(config), acl);

  auto& keyring = app.keyring_;
  keyring.hold = true;  // the fuzzer decides when each call is answered
  std::vector<std::shared_ptr<Answers>> key_calls;  // answered by the end
  std::vector<std::shared_ptr<platform::fake::FakeKeyring::FakeCall>> late, never, seen;

  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t n = 0; n < MAX_CALLS && !input.empty(); ++n) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);

    std::string text;
    if (!message_of(line, text)) continue;
    const unsigned char flags = static_cast<unsigned char>(line[0]);
    auto call = platform::bridge::parse_page_call(text);
    if (!call) {
      // What a malformed message says about itself never quotes its content.
      if (call.error().find(KEY) != std::string::npos) __builtin_trap();
      continue;
    }
    const std::string webview_uri = call->origin;
    const std::string command = call->command;
    const Json* args = std::get_if<Json>(&call->payload);
    const Json arg_url = args && args->is_object() ? args->value("url", Json()) : Json();
    const Json store_path =
        args && args->is_object() ? args->value("path", Json()) : Json();
    const std::size_t opened_before = app.opened.size();
    const std::size_t started_before = app.started.size();
    const bool key_ok = call->key == std::string(KEY);
    auto answers = std::make_shared<Answers>();
    CountingResponder responder(answers);
    dropped.clear();
    auto due = std::move(late);  // the previous line's late answers
    late.clear();
    keyring.on_user = (flags & 128) != 0;
    bridge.deliver(app, std::move(*call), {"main", "main", webview_uri}, responder);
    // Each call the keyring takes while this line is handled (also one that
    // an answer lets start) is answered as the line says.
    for (;;) {
      check_calls_in_flight(keyring);
      for (const auto& held : keyring.held_calls())
        if (std::find(seen.begin(), seen.end(), held) == seen.end()) {
          seen.push_back(held);
          ((flags & 64) ? never : (flags & 8) ? late : due).push_back(held);
        }
      if (due.empty()) break;
      answer_calls(keyring, due);
      due.clear();
    }
    keyring.on_user = false;
    keyring.advance(std::chrono::seconds(1));
    check_calls_in_flight(keyring);

    // A call is answered exactly once (a key call possibly later), or
    // (without the key) never and logged.
    const bool key_call = lib::is_key_command(command) && platform::bridge::is_local_url(webview_uri);
    if (key_ok && key_call) key_calls.push_back(answers);
    else if (key_ok ? answers->count != 1 : (answers->count != 0 || dropped.empty()))
      __builtin_trap();
    if (dropped.find(KEY) != std::string::npos) __builtin_trap();
    // The address goes on exactly as the page sent it.
    if (app.opened.size() != opened_before &&
        (command != "open_url" || !arg_url.is_string() ||
         app.opened.back() != arg_url.get<std::string>()))
      __builtin_trap();
    // A store that loads lies inside the store folder.
    if (command == "plugin:store|load" && answers->resolved) {
      if (!store_path.is_string()) __builtin_trap();
      auto file = (store_root.stores / store_path.get<std::string>()).lexically_normal();
      auto rel = file.lexically_relative(store_root.stores);
      if (rel.empty() || *rel.begin() == "..") __builtin_trap();
    }
    // Only the app's own page may reach the commands.
    if ((app.started.size() != started_before || app.opened.size() != opened_before) &&
        !platform::bridge::is_local_url(webview_uri))
      __builtin_trap();
  }
  // Past every bound, everything has its answer, whatever the keyring did,
  // once the user is done with a prompt left open.
  answer_calls(keyring, late);
  keyring.advance(std::chrono::seconds(60));
  check_calls_in_flight(keyring);
  for (;;) {
    std::vector<std::shared_ptr<platform::fake::FakeKeyring::FakeCall>> prompts;
    for (const auto& held : keyring.held_calls())
      if (held->on_user) prompts.push_back(held);
    if (prompts.empty()) break;
    answer_calls(keyring, prompts);  // may start the calls queued behind them
    keyring.advance(std::chrono::seconds(60));
  }
  for (const auto& answers : key_calls)
    if (answers->count != 1) __builtin_trap();
  keyring.release();  // lets the unanswered ones go
  for (const auto& program : app.started)
    if (!listed_program(program)) __builtin_trap();
  for (const auto& url : app.opened)
    if (!web_address(url)) __builtin_trap();
  store_root.check_and_clear();
  return 0;
}

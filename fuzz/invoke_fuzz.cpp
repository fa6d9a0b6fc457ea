// Page calls from arbitrary bytes: reading the bridge message, the access
// decision, the platform command groups (the store among them, on a folder of
// its own), argument reading and the two page commands. Nothing is started or
// opened: the app records what it was asked, and the fuzzer checks that only
// the listed programs and only web addresses, exactly as sent, get that far,
// and that no store file lands outside the store folder.
//
// An input is up to MAX_CALLS lines, delivered in order to one bridge (so a
// store loaded by one line is there for the next). A line is a flag byte,
// then either a whole message as the page might post it (flag bit 0 set) or
// "<command> <argument JSON>", wrapped in a well-formed envelope (bit 1: a
// wrong key, bit 2: a remote page). Seeds: fuzz/corpus/invoke.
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

 private:
  context::ApplicationContext context_;
  std::shared_ptr<FuzzWindow> window_ = std::make_shared<FuzzWindow>();
};

class CountingResponder : public platform::Responder {
 public:
  int answers = 0;
  bool resolved = false;
  void resolve(Json) override {
    ++answers;
    resolved = true;
  }
  void reject(Json value) override {
    ++answers;
    if (!value.is_string()) __builtin_trap();  // failures are always texts
  }
};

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
  config.dispatcher = lib::handle_invoke;
  config.app_name = "ZORVIN";
  config.store_folder = store_root.stores;
  config.error_line = [&](std::string_view line) { dropped = line; };
  platform::bridge::CommandBridge bridge(std::move(config), acl);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t n = 0; n < MAX_CALLS && !input.empty(); ++n) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);

    std::string text;
    if (!message_of(line, text)) continue;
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
    CountingResponder responder;
    dropped.clear();
    bridge.deliver(app, std::move(*call), {"main", "main", webview_uri}, responder);

    // A call is answered exactly once, or (without the key) never and logged.
    if (key_ok ? responder.answers != 1 : (responder.answers != 0 || dropped.empty()))
      __builtin_trap();
    if (dropped.find(KEY) != std::string::npos) __builtin_trap();
    // The address goes on exactly as the page sent it.
    if (app.opened.size() != opened_before &&
        (command != "open_url" || !arg_url.is_string() ||
         app.opened.back() != arg_url.get<std::string>()))
      __builtin_trap();
    // A store that loads lies inside the store folder.
    if (command == "plugin:store|load" && responder.resolved) {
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
  for (const auto& program : app.started)
    if (!listed_program(program)) __builtin_trap();
  for (const auto& url : app.opened)
    if (!web_address(url)) __builtin_trap();
  store_root.check_and_clear();
  return 0;
}

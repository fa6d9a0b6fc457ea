// Page calls from arbitrary bytes: reading the bridge message, the access
// decision, the platform command groups, argument reading and the two page
// commands. Nothing is started or opened: the app records what it was asked,
// and the fuzzer checks that only the listed programs and only web addresses
// ever get that far.
#include <cstddef>
#include <cstdint>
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
  void resolve(Json) override { ++answers; }
  void reject(Json value) override {
    ++answers;
    if (!value.is_string()) __builtin_trap();  // failures are always texts
  }
};

constexpr const char* KEY = "00112233445566778899aabbccddeeff";
constexpr const char* COMMANDS[] = {
    "open_url", "open_app", "Open_App", "plugin:window|show", "plugin:window|title",
    "plugin:app|name", "plugin:menu|new", "plugin:__channel__|fetch", "plugin:log|log",
    "plugin:", "plugin:|", ""};

bool web_address(const std::string& url) {
  auto lower = platform::unicode_lowercase(url.substr(0, 8));
  return (lower.starts_with("http://") || lower.starts_with("https://")) &&
         platform::check_web_address(url).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto acl = std::make_shared<const access::AccessControl>(
      *access::AccessControl::build());
  if (size < 2) return 0;
  FuzzApp app;
  std::string dropped;
  platform::bridge::CommandBridge::Config config;
  config.invoke_key = KEY;
  config.dispatcher = lib::handle_invoke;
  config.app_name = "ZORVIN";
  config.error_line = [&](std::string_view line) { dropped = line; };
  platform::bridge::CommandBridge bridge(std::move(config), acl);

  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string text;
  if (data[0] & 1) {
    // A whole message as the page might post it.
    text = std::string(rest);
  } else {
    // A well-formed envelope around arbitrary arguments, so that argument
    // reading and the commands are reached often.
    const char* cmd = COMMANDS[data[1] % std::size(COMMANDS)];
    Json args = Json::parse(rest, nullptr, false);
    if (args.is_discarded()) args = std::string(rest.begin(), rest.end());
    Json m = {{"key", (data[0] & 2) ? "wrong" : KEY}, {"doc", "d0c"}, {"id", 1},
              {"cmd", cmd}, {"args", args},
              {"origin", (data[0] & 4) ? "http://127.0.0.1/" : "zorvin://localhost/"}};
    text = m.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  auto call = platform::bridge::parse_page_call(text);
  if (!call) {
    // What a malformed message says about itself never quotes its content.
    if (call.error().find(KEY) != std::string::npos) __builtin_trap();
    return 0;
  }
  const std::string webview_uri = call->origin;
  CountingResponder responder;
  const bool key_ok = call->key == std::string(KEY);
  bridge.deliver(app, std::move(*call), {"main", "main", webview_uri}, responder);

  // A call is answered exactly once, or (without the key) never and logged.
  if (key_ok ? responder.answers != 1 : (responder.answers != 0 || dropped.empty()))
    __builtin_trap();
  if (dropped.find(KEY) != std::string::npos) __builtin_trap();
  for (const auto& program : app.started)
    if (program != "cmd.exe" && program != "calc.exe" && program != "notepad.exe" &&
        program != "mspaint.exe" && program != "explorer.exe")
      __builtin_trap();
  for (const auto& url : app.opened)
    if (!web_address(url)) __builtin_trap();
  // Only the app's own page may reach the commands.
  if ((!app.started.empty() || !app.opened.empty()) &&
      !platform::bridge::is_local_url(webview_uri))
    __builtin_trap();
  return 0;
}

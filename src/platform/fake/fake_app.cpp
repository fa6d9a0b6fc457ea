/*
 * Implements App in memory for tests: each call appends a text entry to the shared CallLog, and
 * the objects it makes are kept for later inspection. Failures are injected through the public
 * error fields, which are checked after the entry is logged, so a failed call still shows in the
 * log and leaves nothing behind. Windows exist only after a test adds them, page calls go through
 * the installed dispatcher with a "not found" fallback, and the exit clean-up changes flags on the
 * kept objects without dropping them.
 */
#include "platform/fake/fake_app.hpp"

#include <array>

namespace zorvin::platform::fake {

namespace {

constexpr std::uint32_t ICON_SIDE = 32;

// A recognisable pattern: each pixel's bytes depend on its position.
constexpr auto make_icon() {
  std::array<std::uint8_t, ICON_SIDE * ICON_SIDE * 4> px{};
  for (std::uint32_t i = 0; i < ICON_SIDE * ICON_SIDE; ++i) {
    // Column times 8 and row times 8 stay within 0 to 248. Example: pixel 33 (column 1, row 1)
    // gets bytes 8, 8, 0x80, 0xff.
    px[i * 4 + 0] = static_cast<std::uint8_t>(i % ICON_SIDE * 8);
    px[i * 4 + 1] = static_cast<std::uint8_t>(i / ICON_SIDE * 8);
    px[i * 4 + 2] = 0x80;
    px[i * 4 + 3] = 0xff;
  }
  return px;
}
constexpr auto ICON_PIXELS = make_icon();

}  // namespace

std::span<const std::uint8_t> test_icon_pixels() { return ICON_PIXELS; }

context::ApplicationContext test_context() {
  context::ApplicationContext ctx;
  ctx.config.product_name = "ZORVIN";
  ctx.config.identifier = "com.brimlark.zorvin";
  ctx.config.windows.push_back(context::WindowSettings{});
  ctx.default_window_icon =
      context::IconView{test_icon_pixels(), ICON_SIDE, ICON_SIDE};
  return ctx;
}

FakeApp::FakeApp(std::shared_ptr<CallLog> log,
                 context::ApplicationContext context)
    : log_(std::move(log)), context_(std::move(context)) {
  // A new app starts with a shortcut facility that has no handler, so global_shortcut() is not
  // null until a test removes it.
  install_global_shortcuts({});
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  auto w = std::make_shared<FakeWindow>(label, log_);
  // A second window with the same label replaces the first one.
  windows_[label] = w;
  return w;
}

FakeGlobalShortcuts& FakeApp::install_global_shortcuts(
    ShortcutHandler handler) {
  shortcuts_ =
      std::make_unique<FakeGlobalShortcuts>(*this, std::move(handler), log_);
  return *shortcuts_;
}

std::shared_ptr<FakeWindow> FakeApp::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> FakeApp::get_window(std::string_view label) {
  log_->add("app.get_window " + std::string(label));
  // The map's transparent comparator finds a string_view label without building a string; a
  // missing label is still logged.
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

void FakeApp::exit(int code) {
  log_->add("app.exit " + std::to_string(code));
  // Every call is logged, but only the first code is kept: exit(3) and then exit(0) leave
  // exit_code() at 3.
  if (!exit_code_) exit_code_ = code;
}

Result<std::shared_ptr<MenuItem>> FakeApp::create_menu_item(
    MenuItemOptions options) {
  log_->add("app.create_menu_item " + options.id);
  // A failing id is logged yet never stored in menu_items_.
  if (auto it = menu_item_errors.find(options.id); it != menu_item_errors.end())
    return std::unexpected(it->second);
  auto item = std::make_shared<FakeMenuItem>(std::move(options));
  menu_items_.push_back(item);
  return item;
}

Result<std::shared_ptr<Menu>> FakeApp::create_menu(
    std::vector<std::shared_ptr<MenuItem>> items) {
  auto menu = std::make_shared<FakeMenu>(std::move(items));
  std::string ids;
  // Item ids are joined with commas, for example "a,b".
  for (const auto& id : menu->item_ids()) ids += (ids.empty() ? "" : ",") + id;
  log_->add("app.create_menu " + ids);
  if (menu_error) return std::unexpected(*menu_error);
  menus_.push_back(menu);
  return menu;
}

Result<std::shared_ptr<TrayIcon>> FakeApp::build_tray_icon(TrayIconOptions options) {
  log_->add("app.build_tray_icon");
  if (tray_icon_error) return std::unexpected(*tray_icon_error);
  // Labels count from one over the icons kept so far, so the first icon is "tray-1" and a failed
  // build does not use up a number.
  auto icon = std::make_shared<FakeTrayIcon>(
      *this, "tray-" + std::to_string(tray_icons_.size() + 1), std::move(options),
      log_);
  tray_icons_.push_back(icon);
  return icon;
}

Result<> FakeApp::open_url(const std::string& url) {
  log_->add("app.open_url " + url);
  if (open_url_error) return std::unexpected(*open_url_error);
  urls_.push_back(url);
  return {};
}

Result<> FakeApp::start_program(const std::string& file_name) {
  log_->add("app.start_program " + file_name);
  if (start_program_error) return std::unexpected(*start_program_error);
  programs_.push_back(file_name);
  return {};
}

void FakeApp::fire_menu_event(const std::string& id) {
  log_->add("app.menu_event " + id);
  // Icons already marked removed still hear the event.
  for (const auto& icon : tray_icons_)
    if (icon->options.on_menu_event) icon->options.on_menu_event(*this, {id});
}

void FakeApp::invoke(const std::string& command,
                     std::variant<Json, Bytes> payload,
                     Responder& responder) {
  log_->add("app.invoke " + command);
  InvokeRequest request{*this, command, std::move(payload), responder};
  // A dispatcher that returns false, or none at all, leaves the rejection to this line.
  if (!dispatcher_ || !dispatcher_(request))
    responder.reject("Command " + command + " not found");
}

void FakeApp::run_exit_cleanup() {
  log_->add("app.exit_cleanup");
  // The icons and windows stay in their lists, so a test can inspect them after the clean-up.
  for (auto& icon : tray_icons_) icon->removed = true;
  for (auto& [label, w] : windows_) {
    w->visible = false;
    w->focused = false;
  }
}

}  // namespace zorvin::platform::fake

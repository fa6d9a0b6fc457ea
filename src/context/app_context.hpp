// The built-in application context: configuration, the main window's
// settings, identity, window icon, access control and the asset provider.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/access_control.hpp"
#include "assets/asset_provider.hpp"
#include "url/url.hpp"
#include "context/version.hpp"

namespace zorvin::context {

inline constexpr const char* MAIN_WINDOW_LABEL = "main";

enum class TitleBarStyle : std::uint8_t { visible, transparent, overlay };
enum class ScrollBarStyle : std::uint8_t { platform_default, fluent_overlay };

struct LogicalPosition {
  double x = 0, y = 0;
  friend bool operator==(const LogicalPosition&,
                         const LogicalPosition&) = default;
};

// One window the host creates. Every member starts at the platform's default;
// the configuration sets the few the program chooses. Sizes are logical
// pixels.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::optional<std::string> title;  // none: the platform's own title
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true,
       closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true;
  bool focus = true, focusable = true;
  bool decorations = true, shadow = true, transparent = false;
  bool always_on_top = false, always_on_bottom = false,
       visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool drag_drop_enabled = true, incognito = false, use_https_scheme = false;
  std::optional<std::string> data_directory, user_agent, proxy_url,
      additional_browser_args;
  std::optional<bool> devtools;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  std::optional<std::string> background_color, theme;
  bool general_autofill_enabled = true;
  bool javascript_disabled = false;
  // Keys for other systems or unused features, kept at their defaults.
  std::optional<std::string> window_classname;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false, accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::vector<std::string>> window_effects;
  std::optional<std::string> parent;
  std::optional<std::string> background_throttling;
  bool allow_link_preview = true, disable_input_accessory_view = false;
  std::optional<std::vector<std::uint8_t>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::platform_default;
  std::optional<std::string> activity_name, created_by_activity_name,
      requested_by_scene_identifier;
  std::optional<double> prevent_overflow;  // margin in logical pixels
  friend bool operator==(const WindowSettings&,
                         const WindowSettings&) = default;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the webview's data folder
  url::Url dev_url;        // a development build's page; never read here
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<WindowSettings> windows;
  std::optional<std::string> content_security_policy;  // none: no header
  // Plugin settings by plugin name: none, both plugins run on their defaults.
  std::map<std::string, nlohmann::json> plugins;
  friend bool operator==(const ApplicationConfig&,
                         const ApplicationConfig&) = default;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string source_package;
  friend bool operator==(const PackageIdentity&,
                         const PackageIdentity&) = default;
};

// RGBA, 8 bits a channel, not premultiplied, rows from the top. Refers to
// constant pixel data; never a copy.
struct IconView {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ApplicationContext {
  ApplicationConfig config;
  PackageIdentity package_identity;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<IconView> default_window_icon;
  std::optional<IconView> tray_icon_image;
  std::shared_ptr<const access::AccessControl> access_control;
  std::unique_ptr<assets::AssetProvider> assets;
  std::optional<std::vector<std::string>> global_api_scripts;
};

// Builds the whole context from the built-in constants; the descriptor is
// moved into the asset provider. An error means a built-in value did not
// parse, which the host treats as fatal.
std::expected<ApplicationContext, std::string> build_app_context(
    assets::AssetSetDescriptor descriptor);

}  // namespace zorvin::context

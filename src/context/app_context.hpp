// The built-in application context: configuration, the main window's
// settings, identity, window icon, access control and the asset provider.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "access/access_control.hpp"
#include "assets/asset_provider.hpp"

namespace zorvin::context {

inline constexpr const char* MAIN_WINDOW_LABEL = "main";

// Sizes are logical pixels.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::optional<std::string> title;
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
  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<WindowSettings> windows;
  std::optional<std::string> content_security_policy;
  friend bool operator==(const ApplicationConfig&,
                         const ApplicationConfig&) = default;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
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

// Refers to constant pixel data; never a copy.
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

std::expected<ApplicationContext, std::string> build_app_context(
    assets::AssetSetDescriptor descriptor);

}  // namespace zorvin::context

// The application configuration as constants, generated at build time from
// config/app.json. build_app_context turns them into owned values.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"

namespace zorvin::context::tables {

struct AppTable {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view dev_url;
  std::string_view frontend_dist;
  std::span<const std::string_view> bundle_icons;
  std::optional<std::string_view> content_security_policy;
};

struct PackageTable {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view source_package;
};

const AppTable& app();
const PackageTable& package();
// The configured windows, each built fresh.
std::vector<WindowSettings> windows();

}  // namespace zorvin::context::tables

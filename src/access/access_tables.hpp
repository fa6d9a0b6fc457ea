// The access control as constant tables, generated at build time from
// config/access.json (the generator checks them and fails the build on a
// wrong count). access_control.cpp turns them into the runtime objects.
#pragma once

#include <span>
#include <string_view>

namespace zorvin::access::tables {

enum class GrantOrigin { local, remote };

// One permission: either allowed or denied is empty.
struct PermissionRow {
  std::string_view identifier;
  std::string_view allowed;
  std::string_view denied;
};

struct ManifestRow {
  std::string_view name;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_members;  // in order
  std::span<const PermissionRow> permissions;         // identifier order
};

struct GrantRow {
  std::span<const std::string_view> window_patterns;
  std::span<const std::string_view> webview_patterns;
  GrantOrigin origin;
  std::string_view remote_url_pattern;  // remote only
};

struct AllowedRow {
  std::string_view key;  // "plugin:<group>|<command>"
  std::span<const GrantRow> grants;
};

std::span<const ManifestRow> manifests();  // name order
std::span<const AllowedRow> allowed();     // key order

}  // namespace zorvin::access::tables

// Which platform commands a page may call, from which window and origin.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_tables.hpp"
#include "access/pattern.hpp"

namespace zorvin::access {

enum class OriginKind { local, remote };

// The caller classifies: local for the app's own origin (and the host's other
// local protocols), remote with the page's URL otherwise.
struct CallOrigin {
  OriginKind kind = OriginKind::local;
  std::string url;  // remote only
};

// The platform's internal command through which a page pulls data streamed
// back to it over a channel; never refused by the check.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND =
    "plugin:__channel__|fetch";
inline constexpr std::string_view PLATFORM_COMMAND_PREFIX = "plugin:";

struct CommandGrant {
  std::optional<std::uint64_t> scope_ref;
  std::vector<Pattern> window_patterns;
  std::vector<Pattern> webview_patterns;
  OriginKind origin_kind = OriginKind::local;
  std::optional<Pattern> remote_url;  // remote only
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

struct ScopeValues {
  std::vector<nlohmann::json> allow, deny;
  friend bool operator==(const ScopeValues&, const ScopeValues&) = default;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct CommandAccessList {
  GrantMap allowed;  // keys in ascending byte order
  GrantMap denied;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::uint64_t, ScopeValues> global_scopes;
  // Own commands are checked also from the app's own origin when set.
  bool checks_own_commands = false;
  friend bool operator==(const CommandAccessList&,
                         const CommandAccessList&) = default;
};

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  ScopeValues scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> version;
  friend bool operator==(const PermissionEntry&,
                         const PermissionEntry&) = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // "allow-x" or "<manifest>:<set>"
  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct PermissionManifest {
  PermissionSet default_set;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
  friend bool operator==(const PermissionManifest&,
                         const PermissionManifest&) = default;
};

using PermissionCatalog = std::map<std::string, PermissionManifest>;

class AccessControl {
 public:
  // From the built-in tables; fails when a pattern does not compile.
  static std::expected<AccessControl, std::string> build();
  static std::expected<AccessControl, std::string> from_tables(
      std::span<const tables::ManifestRow> manifests,
      std::span<const tables::AllowedRow> allowed);

  const CommandAccessList& access_list() const { return list_; }
  const PermissionCatalog& catalogue() const { return catalogue_; }

  // The grants of `allowed` that match the call (none when `denied` matches
  // it). The result points into this object.
  std::vector<const CommandGrant*> find_command_grants(
      std::string_view command, std::string_view window_label,
      std::string_view webview_label, const CallOrigin& origin) const;

  friend bool operator==(const AccessControl&, const AccessControl&) = default;

 private:
  CommandAccessList list_;
  PermissionCatalog catalogue_;
};

enum class Verdict {
  run_platform,  // a granted "plugin:" command
  run_own,       // an own command: to handle_invoke
  refused,       // answer `refusal`; nothing runs
};

struct Decision {
  Verdict verdict;
  std::string refusal;  // "Command <name> not allowed by ACL" when refused
};

// The decision for one call whose invoke key has been checked. Whether a
// handler then takes the call ("Command <name> not found") is the
// dispatcher's business.
Decision decide_call(const AccessControl& acl, std::string_view command,
                     std::string_view window_label,
                     std::string_view webview_label, const CallOrigin& origin);

}  // namespace zorvin::access

/*
 * Builds the runtime access list and permission catalogue from the constant tables, then answers
 * for each call whether a command may run. from_tables compiles every grant's label and URL
 * patterns up front, so a bad pattern fails construction instead of a later call.
 * find_command_grants checks denied grants before allowed ones. decide_call sits on top of it: it
 * lets local own commands through unless checks_own_commands is set, and otherwise refuses any
 * command without a matching grant other than the channel fetch command.
 */
#include "access/access_control.hpp"

namespace zorvin::access {
namespace {

// Stops at the first text that fails to compile and returns that error alone; an empty span yields
// an empty vector.
std::expected<std::vector<Pattern>, std::string> compile_all(
    std::span<const std::string_view> texts) {
  std::vector<Pattern> out;
  out.reserve(texts.size());
  for (std::string_view t : texts) {
    auto p = Pattern::compile(t);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

// Compiles window patterns, then webview patterns, then the remote URL pattern, and the first
// error wins. A local row keeps the default local kind and no remote_url, and scope_ref stays
// empty either way.
std::expected<CommandGrant, std::string> make_grant(
    const tables::GrantRow& row) {
  CommandGrant g;
  auto windows = compile_all(row.window_patterns);
  if (!windows) return std::unexpected(windows.error());
  auto webviews = compile_all(row.webview_patterns);
  if (!webviews) return std::unexpected(webviews.error());
  g.window_patterns = std::move(*windows);
  g.webview_patterns = std::move(*webviews);
  if (row.origin == tables::GrantOrigin::remote) {
    g.origin_kind = OriginKind::remote;
    auto url = Pattern::compile(row.remote_url_pattern);
    if (!url) return std::unexpected(url.error());
    g.remote_url = std::move(*url);
  }
  return g;
}

bool any_matches(const std::vector<Pattern>& patterns, std::string_view s) {
  for (const Pattern& p : patterns)
    if (p.matches(s)) return true;
  return false;
}

// A grant matches only when its origin kind equals the caller's. A remote grant also needs its URL
// pattern to match the page URL. At least one webview or window pattern must match, so a grant
// with no label patterns never matches.
bool grant_matches(const CommandGrant& g, std::string_view window_label,
                   std::string_view webview_label, const CallOrigin& origin) {
  if (g.origin_kind != origin.kind) return false;
  if (g.origin_kind == OriginKind::remote &&
      !(g.remote_url && g.remote_url->matches(origin.url)))
    return false;
  return any_matches(g.webview_patterns, webview_label) ||
         any_matches(g.window_patterns, window_label);
}

}  // namespace

std::expected<AccessControl, std::string> AccessControl::build() {
  return from_tables(tables::manifests(), tables::allowed());
}

std::expected<AccessControl, std::string> AccessControl::from_tables(
    std::span<const tables::ManifestRow> manifests,
    std::span<const tables::AllowedRow> allowed) {
  AccessControl acl;
  for (const tables::ManifestRow& m : manifests) {
    PermissionManifest manifest;
    manifest.default_set.identifier = "default";
    manifest.default_set.members.assign(m.default_members.begin(),
                                        m.default_members.end());
    for (const tables::PermissionRow& p : m.permissions) {
      PermissionEntry e;
      e.identifier = std::string(p.identifier);
      if (!p.allowed.empty()) e.allowed_commands.emplace_back(p.allowed);
      if (!p.denied.empty()) e.denied_commands.emplace_back(p.denied);
      // emplace keeps the first entry when two rows share an identifier; the same holds for
      // manifest names here and allowed keys below.
      manifest.permissions.emplace(e.identifier, std::move(e));
    }
    acl.catalogue_.emplace(std::string(m.name), std::move(manifest));
  }
  for (const tables::AllowedRow& row : allowed) {
    std::vector<CommandGrant> grants;
    for (const tables::GrantRow& g : row.grants) {
      auto grant = make_grant(g);
      if (!grant)
        return std::unexpected("grant of " + std::string(row.key) + ": " +
                               grant.error());
      grants.push_back(std::move(*grant));
    }
    acl.list_.allowed.emplace(std::string(row.key), std::move(grants));
  }
  return acl;
}

std::vector<const CommandGrant*> AccessControl::find_command_grants(
    std::string_view command, std::string_view window_label,
    std::string_view webview_label, const CallOrigin& origin) const {
  std::vector<const CommandGrant*> found;
  if (auto denied = list_.denied.find(command); denied != list_.denied.end())
    for (const CommandGrant& g : denied->second)
      if (grant_matches(g, window_label, webview_label, origin)) return found;
  if (auto it = list_.allowed.find(command); it != list_.allowed.end())
    for (const CommandGrant& g : it->second)
      if (grant_matches(g, window_label, webview_label, origin))
        found.push_back(&g);
  return found;
}

Decision decide_call(const AccessControl& acl, std::string_view command,
                     std::string_view window_label,
                     std::string_view webview_label, const CallOrigin& origin) {
  const bool platform = command.starts_with(PLATFORM_COMMAND_PREFIX);
  // Example: an own command "greet" from the local origin runs without any lookup while
  // checks_own_commands is false; from a remote origin it needs a grant.
  if (!platform && origin.kind == OriginKind::local &&
      !acl.access_list().checks_own_commands)
    return {Verdict::run_own, {}};
  const bool granted =
      !acl.find_command_grants(command, window_label, webview_label, origin)
           .empty();
  // Example: "plugin:fs|read" with no matching grant is refused. CHANNEL_FETCH_COMMAND with none
  // still falls through and, since it starts with "plugin:", runs as a platform command.
  if (!granted && command != CHANNEL_FETCH_COMMAND)
    return {Verdict::refused,
            "Command " + std::string(command) + " not allowed by ACL"};
  return {platform ? Verdict::run_platform : Verdict::run_own, {}};
}

}  // namespace zorvin::access

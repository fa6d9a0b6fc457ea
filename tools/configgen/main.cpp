// zorvin_configgen: compiles config/app.json and config/access.json into
// constant C++ tables, checking them on the way; any mistake fails the build.
//
//   zorvin_configgen --app FILE --access FILE --out-app FILE --out-access FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "url/url.hpp"
#include "context/version.hpp"
#include "cpp_literal.hpp"

using nlohmann::json;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) { throw Failure(what); }

json read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  try {
    return json::parse(text, nullptr, true, /*ignore_comments=*/true);
  } catch (const json::exception& e) {
    fail(path + ": " + e.what());
  }
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) fail("cannot write " + path);
}

std::string literal(std::string_view bytes) {
  return zorvin::tools::cpp_literal(bytes) + "sv";
}

const json& member(const json& obj, const char* key, const std::string& where) {
  if (!obj.contains(key)) fail(where + ": missing \"" + key + "\"");
  return obj.at(key);
}

std::string text_of(const json& v, const std::string& where) {
  if (!v.is_string()) fail(where + ": expected a string");
  return v.get<std::string>();
}

std::vector<std::string> texts_of(const json& v, const std::string& where) {
  if (!v.is_array()) fail(where + ": expected a list of strings");
  std::vector<std::string> out;
  for (const json& e : v) out.push_back(text_of(e, where));
  return out;
}

void only_keys(const json& obj, std::set<std::string> known,
               const std::string& where) {
  if (!obj.is_object()) fail(where + ": expected an object");
  for (const auto& [k, v] : obj.items())
    if (!known.contains(k)) fail(where + ": unknown key \"" + k + "\"");
}

// ------------------------------------------------------- app configuration

enum class Kind { boolean, number, opt_number, text, opt_text, opt_bool };

struct WindowKey {
  const char* json;
  const char* member;
  Kind kind;
};

// The window keys a configuration may set, with the member each one fills.
constexpr WindowKey WINDOW_KEYS[] = {
    {"label", "label", Kind::text},
    {"create", "create", Kind::boolean},
    {"url", "url", Kind::text},
    {"title", "title", Kind::opt_text},
    {"width", "width", Kind::number},
    {"height", "height", Kind::number},
    {"minWidth", "min_width", Kind::opt_number},
    {"minHeight", "min_height", Kind::opt_number},
    {"maxWidth", "max_width", Kind::opt_number},
    {"maxHeight", "max_height", Kind::opt_number},
    {"x", "x", Kind::opt_number},
    {"y", "y", Kind::opt_number},
    {"center", "center", Kind::boolean},
    {"resizable", "resizable", Kind::boolean},
    {"maximizable", "maximizable", Kind::boolean},
    {"minimizable", "minimizable", Kind::boolean},
    {"closable", "closable", Kind::boolean},
    {"fullscreen", "fullscreen", Kind::boolean},
    {"maximized", "maximized", Kind::boolean},
    {"visible", "visible", Kind::boolean},
    {"focus", "focus", Kind::boolean},
    {"focusable", "focusable", Kind::boolean},
    {"decorations", "decorations", Kind::boolean},
    {"shadow", "shadow", Kind::boolean},
    {"transparent", "transparent", Kind::boolean},
    {"alwaysOnTop", "always_on_top", Kind::boolean},
    {"alwaysOnBottom", "always_on_bottom", Kind::boolean},
    {"visibleOnAllWorkspaces", "visible_on_all_workspaces", Kind::boolean},
    {"skipTaskbar", "skip_taskbar", Kind::boolean},
    {"contentProtected", "content_protected", Kind::boolean},
    {"dragDropEnabled", "drag_drop_enabled", Kind::boolean},
    {"incognito", "incognito", Kind::boolean},
    {"useHttpsScheme", "use_https_scheme", Kind::boolean},
    {"dataDirectory", "data_directory", Kind::opt_text},
    {"userAgent", "user_agent", Kind::opt_text},
    {"proxyUrl", "proxy_url", Kind::opt_text},
    {"additionalBrowserArgs", "additional_browser_args", Kind::opt_text},
    {"devtools", "devtools", Kind::opt_bool},
    {"zoomHotkeysEnabled", "zoom_hotkeys_enabled", Kind::boolean},
    {"browserExtensionsEnabled", "browser_extensions_enabled", Kind::boolean},
    {"backgroundColor", "background_color", Kind::opt_text},
    {"theme", "theme", Kind::opt_text},
    {"generalAutofillEnabled", "general_autofill_enabled", Kind::boolean},
    {"javascriptDisabled", "javascript_disabled", Kind::boolean},
    {"windowClassname", "window_classname", Kind::opt_text},
    {"hiddenTitle", "hidden_title", Kind::boolean},
    {"acceptFirstMouse", "accept_first_mouse", Kind::boolean},
    {"tabbingIdentifier", "tabbing_identifier", Kind::opt_text},
    {"parent", "parent", Kind::opt_text},
    {"backgroundThrottling", "background_throttling", Kind::opt_text},
    {"allowLinkPreview", "allow_link_preview", Kind::boolean},
    {"disableInputAccessoryView", "disable_input_accessory_view",
     Kind::boolean},
    {"activityName", "activity_name", Kind::opt_text},
    {"createdByActivityName", "created_by_activity_name", Kind::opt_text},
    {"requestedBySceneIdentifier", "requested_by_scene_identifier",
     Kind::opt_text},
    {"preventOverflow", "prevent_overflow", Kind::opt_number},
};

std::string window_assignment(const WindowKey& key, const json& v,
                              const std::string& where) {
  const std::string lhs = std::string("  w.") + key.member + " = ";
  const bool optional = key.kind == Kind::opt_number ||
                        key.kind == Kind::opt_text ||
                        key.kind == Kind::opt_bool;
  if (v.is_null()) {
    if (!optional) fail(where + ": \"" + key.json + "\" cannot be null");
    return lhs + "std::nullopt;\n";
  }
  switch (key.kind) {
    case Kind::boolean:
    case Kind::opt_bool:
      if (!v.is_boolean())
        fail(where + ": \"" + key.json + "\" must be true or false");
      return lhs + (v.get<bool>() ? "true" : "false") + ";\n";
    case Kind::number:
    case Kind::opt_number: {
      if (!v.is_number() || v.get<double>() < 0)
        fail(where + ": \"" + key.json + "\" must be a number of pixels");
      std::ostringstream n;
      n.precision(17);
      n << v.get<double>();
      return lhs + n.str() + ";\n";
    }
    case Kind::text:
    case Kind::opt_text:
      return lhs + "std::string(" +
             literal(text_of(v, where + "." + key.json)) + ");\n";
  }
  return {};
}

std::string generate_app(const json& app, const std::string& file) {
  only_keys(app,
            {"productName", "version", "identifier", "devUrl", "frontendDist",
             "bundleIcons", "contentSecurityPolicy", "windows", "package"},
            file);
  auto text = [&](const char* key) {
    return text_of(member(app, key, file), file + "." + key);
  };
  const std::string version = text("version");
  if (auto v = zorvin::context::parse_semver(version); !v)
    fail(file + ": " + v.error());
  const std::string dev_url = text("devUrl");
  if (auto u = zorvin::url::parse_url(dev_url); !u)
    fail(file + ": " + u.error());
  const auto icons =
      texts_of(member(app, "bundleIcons", file), file + ".bundleIcons");

  const json& csp = member(app, "contentSecurityPolicy", file);
  if (!csp.is_null() && !csp.is_string())
    fail(file + ".contentSecurityPolicy: expected null or a string");

  const json& pkg = member(app, "package", file);
  only_keys(pkg, {"name", "version", "authors", "description", "sourcePackage"},
            file + ".package");
  auto pkg_text = [&](const char* key) {
    return text_of(member(pkg, key, file + ".package"),
                   file + ".package." + key);
  };
  if (auto v = zorvin::context::parse_semver(pkg_text("version")); !v)
    fail(file + ".package: " + v.error());

  std::ostringstream o;
  o << "// Generated by zorvin_configgen from config/app.json; do not edit.\n"
       "#include \"context/config_tables.hpp\"\n\n"
       "#include <string>\n\n"
       "namespace zorvin::context::tables {\n"
       "namespace {\n\n"
       "using namespace std::string_view_literals;\n\n"
       "constexpr std::string_view BUNDLE_ICONS[] = {\n";
  for (const std::string& i : icons) o << "    " << literal(i) << ",\n";
  o << "};\n\n"
       "constexpr AppTable APP{\n"
    << "    " << literal(text("productName")) << ",\n"
    << "    " << literal(version) << ",\n"
    << "    " << literal(text("identifier")) << ",\n"
    << "    " << literal(dev_url) << ",\n"
    << "    " << literal(text("frontendDist")) << ",\n"
    << "    BUNDLE_ICONS,\n"
    << "    "
    << (csp.is_null() ? std::string("std::nullopt")
                      : "std::optional<std::string_view>(" +
                            literal(csp.get<std::string>()) + ")")
    << ",\n};\n\n"
       "constexpr PackageTable PACKAGE{\n";
  for (const char* k :
       {"name", "version", "authors", "description", "sourcePackage"})
    o << "    " << literal(pkg_text(k)) << ",\n";
  o << "};\n\n"
       "}  // namespace\n\n"
       "const AppTable& app() { return APP; }\n"
       "const PackageTable& package() { return PACKAGE; }\n\n"
       "std::vector<WindowSettings> windows() {\n"
       "  std::vector<WindowSettings> all;\n";

  const json& windows = member(app, "windows", file);
  if (!windows.is_array()) fail(file + ".windows: expected a list");
  std::set<std::string> labels;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::string where = file + ".windows[" + std::to_string(i) + "]";
    const json& w = windows[i];
    if (!w.is_object()) fail(where + ": expected an object");
    const std::string label =
        w.contains("label") ? text_of(w["label"], where + ".label") : "main";
    if (!labels.insert(label).second)
      fail(where + ": duplicate label " + label);
    o << "  {\n    WindowSettings w;\n";
    for (const auto& [k, v] : w.items()) {
      const WindowKey* key = nullptr;
      for (const WindowKey& candidate : WINDOW_KEYS)
        if (k == candidate.json) key = &candidate;
      if (!key)
        fail(where + ": unknown or unsupported window key \"" + k + "\"");
      o << "  " << window_assignment(*key, v, where);
    }
    o << "  all.push_back(std::move(w));\n  }\n";
  }
  o << "  return all;\n}\n\n}  // namespace zorvin::context::tables\n";
  return o.str();
}

// ----------------------------------------------------------- access control

struct Manifest {
  std::vector<std::string> commands;
  std::vector<std::string> default_members;
  // identifier -> (allowed command, denied command)
  std::map<std::string, std::pair<std::string, std::string>> permissions;
};

std::string hyphenated(std::string s) {
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// "plugin:<group>|<command>"; a core manifest's group drops "core:".
std::string command_key(const std::string& manifest,
                        const std::string& command) {
  const std::string group =
      manifest.starts_with("core:") ? manifest.substr(5) : manifest;
  return "plugin:" + group + "|" + command;
}

struct Catalogue {
  std::map<std::string, Manifest> manifests;

  // Every command key a reference reaches, through sets of other manifests.
  void resolve(const std::string& ref, std::set<std::string>& keys,
               std::set<std::string>& seen, const std::string& where) const {
    const std::size_t colon = ref.rfind(':');
    if (colon == std::string::npos)
      fail(where + ": bad reference \"" + ref + "\"");
    resolve_in(ref.substr(0, colon), ref.substr(colon + 1), keys, seen, where);
  }

  void resolve_in(const std::string& manifest, const std::string& id,
                  std::set<std::string>& keys, std::set<std::string>& seen,
                  const std::string& where) const {
    auto m = manifests.find(manifest);
    if (m == manifests.end())
      fail(where + ": no manifest \"" + manifest + "\"");
    if (id == "default") {
      if (!seen.insert(manifest + ":default").second) return;  // a cycle
      for (const std::string& member : m->second.default_members) {
        if (member.find(':') == std::string::npos)
          resolve_in(manifest, member, keys, seen, where);
        else
          resolve(member, keys, seen, where);
      }
      return;
    }
    auto p = m->second.permissions.find(id);
    if (p == m->second.permissions.end())
      fail(where + ": no permission \"" + id + "\" in \"" + manifest + "\"");
    if (!p->second.second.empty())
      fail(where + ": \"" + manifest + ":" + id +
           "\" denies; grants allow only");
    keys.insert(command_key(manifest, p->second.first));
  }
};

struct Grant {
  std::vector<std::string> windows, webviews;
  bool remote = false;
  std::string remote_url;
  bool operator<(const Grant& o) const {
    return std::tie(windows, webviews, remote, remote_url) <
           std::tie(o.windows, o.webviews, o.remote, o.remote_url);
  }
};

std::string generate_access(const json& doc, const std::string& file) {
  only_keys(doc, {"manifests", "grants", "expect"}, file);
  Catalogue cat;
  std::size_t commands = 0, permissions = 0;
  const json& manifests = member(doc, "manifests", file);
  if (!manifests.is_object()) fail(file + ".manifests: expected an object");
  for (const auto& [name, m] : manifests.items()) {
    const std::string where = file + ".manifests." + name;
    only_keys(m, {"commands", "default"}, where);
    Manifest out;
    out.commands = texts_of(member(m, "commands", where), where + ".commands");
    out.default_members =
        texts_of(member(m, "default", where), where + ".default");
    for (const std::string& c : out.commands) {
      if (c.empty() ||
          c.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") !=
              std::string::npos)
        fail(where + ": command \"" + c + "\" is not lower case with \"_\"");
      if (!out.permissions
               .emplace("allow-" + hyphenated(c), std::pair{c, std::string()})
               .second ||
          !out.permissions
               .emplace("deny-" + hyphenated(c), std::pair{std::string(), c})
               .second)
        fail(where + ": command \"" + c + "\" clashes with another");
    }
    commands += out.commands.size();
    permissions += out.permissions.size();
    cat.manifests.emplace(name, std::move(out));
  }
  // Every default-set member must resolve.
  for (const auto& [name, m] : cat.manifests) {
    std::set<std::string> keys, seen;
    cat.resolve_in(name, "default", keys, seen,
                   file + ".manifests." + name + ".default");
  }

  std::map<std::string, std::vector<Grant>> allowed;
  const json& grants = member(doc, "grants", file);
  if (!grants.is_array()) fail(file + ".grants: expected a list");
  for (std::size_t i = 0; i < grants.size(); ++i) {
    const std::string where = file + ".grants[" + std::to_string(i) + "]";
    const json& g = grants[i];
    only_keys(
        g,
        {"name", "windows", "webviews", "origin", "remoteUrl", "permissions"},
        where);
    Grant grant;
    grant.windows = texts_of(member(g, "windows", where), where + ".windows");
    if (g.contains("webviews"))
      grant.webviews = texts_of(g["webviews"], where + ".webviews");
    const std::string origin =
        text_of(member(g, "origin", where), where + ".origin");
    if (origin == "remote") {
      grant.remote = true;
      grant.remote_url =
          text_of(member(g, "remoteUrl", where), where + ".remoteUrl");
    } else if (origin != "local") {
      fail(where + ".origin: expected \"local\" or \"remote\"");
    }
    // One grant per command this entry reaches, however many of its
    // references reach it.
    std::set<std::string> keys;
    for (const std::string& ref :
         texts_of(member(g, "permissions", where), where + ".permissions")) {
      std::set<std::string> seen;
      cat.resolve(ref, keys, seen, where);
    }
    for (const std::string& k : keys) allowed[k].push_back(grant);
  }

  std::size_t grant_count = 0;
  for (const auto& [k, list] : allowed) grant_count += list.size();
  const std::string* previous = nullptr;
  for (const auto& [k, list] : allowed) {  // std::string orders by bytes
    if (previous && !(*previous < k)) fail("allowed keys out of order");
    previous = &k;
  }

  if (doc.contains("expect")) {
    const json& e = doc["expect"];
    only_keys(e, {"commands", "permissions", "allowed_keys", "grants"},
              file + ".expect");
    const std::pair<const char*, std::size_t> figures[] = {
        {"commands", commands},
        {"permissions", permissions},
        {"allowed_keys", allowed.size()},
        {"grants", grant_count}};
    for (const auto& [name, got] : figures) {
      const json& want = member(e, name, file + ".expect");
      if (!want.is_number_unsigned() || want.get<std::size_t>() != got)
        fail(file + ": expected " + want.dump() + " " + name +
             ", the tables give " + std::to_string(got));
    }
  }

  // Emission: equal grants share one row.
  std::map<Grant, std::size_t> grant_row;
  for (const auto& [k, list] : allowed)
    for (const Grant& g : list) grant_row.emplace(g, grant_row.size());

  std::ostringstream o;
  o << "// Generated by zorvin_configgen from config/access.json; do not "
       "edit.\n"
       "#include \"access/access_tables.hpp\"\n\n"
       "namespace zorvin::access::tables {\n"
       "namespace {\n\n"
       "using namespace std::string_view_literals;\n\n";
  std::size_t mi = 0;
  for (const auto& [name, m] : cat.manifests) {
    o << "// " << name << "\n";
    o << "constexpr std::string_view M" << mi << "_COMMANDS[] = {";
    for (const auto& c : m.commands) o << literal(c) << ", ";
    o << (m.commands.empty() ? "\"\"sv" : "") << "};\n";
    o << "constexpr std::string_view M" << mi << "_DEFAULT[] = {";
    for (const auto& d : m.default_members) o << literal(d) << ", ";
    o << (m.default_members.empty() ? "\"\"sv" : "") << "};\n";
    o << "constexpr PermissionRow M" << mi << "_PERMISSIONS[] = {\n";
    for (const auto& [id, p] : m.permissions)
      o << "    {" << literal(id) << ", " << literal(p.first) << ", "
        << literal(p.second) << "},\n";
    if (m.permissions.empty()) o << "    {\"\"sv, \"\"sv, \"\"sv},\n";
    o << "};\n\n";
    ++mi;
  }
  o << "constexpr ManifestRow MANIFESTS[] = {\n";
  mi = 0;
  for (const auto& [name, m] : cat.manifests) {
    auto part = [&](const char* what, std::size_t n) {
      std::ostringstream s;
      s << "std::span(M" << mi << "_" << what << ").first(" << n << ")";
      return s.str();
    };
    o << "    {" << literal(name) << ", " << part("COMMANDS", m.commands.size())
      << ", " << part("DEFAULT", m.default_members.size()) << ", "
      << part("PERMISSIONS", m.permissions.size()) << "},\n";
    ++mi;
  }
  o << "};\n\n";

  std::vector<const Grant*> rows(grant_row.size());
  for (const auto& [g, r] : grant_row) rows[r] = &g;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    o << "constexpr std::string_view G" << r << "_WINDOWS[] = {";
    for (const auto& w : rows[r]->windows) o << literal(w) << ", ";
    o << (rows[r]->windows.empty() ? "\"\"sv" : "") << "};\n";
    o << "constexpr std::string_view G" << r << "_WEBVIEWS[] = {";
    for (const auto& w : rows[r]->webviews) o << literal(w) << ", ";
    o << (rows[r]->webviews.empty() ? "\"\"sv" : "") << "};\n";
    o << "constexpr GrantRow G" << r << " = {std::span(G" << r
      << "_WINDOWS).first(" << rows[r]->windows.size() << "), std::span(G" << r
      << "_WEBVIEWS).first(" << rows[r]->webviews.size() << "), "
      << (rows[r]->remote ? "GrantOrigin::remote" : "GrantOrigin::local")
      << ", " << literal(rows[r]->remote_url) << "};\n";
  }
  o << "\n";
  std::size_t ki = 0;
  for (const auto& [k, list] : allowed) {
    o << "constexpr GrantRow K" << ki++ << "[] = {";
    for (const Grant& g : list) o << "G" << grant_row.at(g) << ", ";
    o << "};\n";
  }
  o << "\nconstexpr AllowedRow ALLOWED[] = {\n";
  ki = 0;
  for (const auto& [k, list] : allowed)
    o << "    {" << literal(k) << ", K" << ki++ << "},\n";
  o << "};\n\n"
       "}  // namespace\n\n"
       "std::span<const ManifestRow> manifests() { return MANIFESTS; }\n"
       "std::span<const AllowedRow> allowed() { return ALLOWED; }\n\n"
       "}  // namespace zorvin::access::tables\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  try {
    for (const char* k : {"--app", "--access", "--out-app", "--out-access"})
      if (!args.contains(k)) fail(std::string("missing ") + k);
    const std::string app_cpp =
        generate_app(read_json(args["--app"]), args["--app"]);
    const std::string access_cpp =
        generate_access(read_json(args["--access"]), args["--access"]);
    write_file(args["--out-app"], app_cpp);
    write_file(args["--out-access"], access_cpp);
  } catch (const Failure& e) {
    std::fprintf(stderr, "zorvin_configgen: error: %s\n", e.what());
    return 1;
  }
  return 0;
}

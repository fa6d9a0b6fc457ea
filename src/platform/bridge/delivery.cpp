#include "platform/bridge/delivery.hpp"

#include <cstdio>
#include <limits>

#include "platform/concat.hpp"

namespace zorvin::platform::bridge {

namespace {

constexpr std::uint64_t MAX_ID = (std::uint64_t{1} << 53) - 1;  // exact in JS
constexpr std::size_t MAX_DOC = 64;

bool keys_equal(std::string_view a, std::string_view b) {
  // No early exit on the first different byte.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void write_stderr(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

std::string not_found(std::string_view command) {
  return concat("Command ", command, " not found");
}

std::string not_supported(std::string_view command) {
  return concat(command, " is not supported on this platform");
}

}  // namespace

Result<PageCall> parse_page_call(std::string_view text) {
  auto bad = [](const char* why) { return std::unexpected(std::string(why)); };
  Json m = Json::parse(text, nullptr, false);
  if (m.is_discarded()) return bad("not a JSON text");
  if (!m.is_object()) return bad("not an object");

  PageCall call;
  auto doc = m.find("doc");
  if (doc == m.end() || !doc->is_string()) return bad("no document nonce");
  call.doc = doc->get<std::string>();
  if (call.doc.empty() || call.doc.size() > MAX_DOC)
    return bad("bad document nonce");
  for (char c : call.doc)
    if (!std::isalnum(static_cast<unsigned char>(c))) return bad("bad document nonce");

  auto id = m.find("id");
  if (id == m.end() || !id->is_number_unsigned() ||
      id->get<std::uint64_t>() > MAX_ID)
    return bad("no call id, or one out of range");
  call.id = id->get<std::uint64_t>();

  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string()) return bad("no command name");
  call.command = cmd->get<std::string>();

  if (auto key = m.find("key"); key != m.end() && key->is_string())
    call.key = key->get<std::string>();
  if (auto origin = m.find("origin"); origin != m.end() && origin->is_string())
    call.origin = origin->get<std::string>();

  auto bytes = m.find("bytes");
  if (bytes != m.end()) {
    if (!bytes->is_array()) return bad("bytes payload is not a list");
    Bytes out;
    out.reserve(bytes->size());
    for (const auto& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return bad("bytes payload holds a value that is not a byte");
      out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    call.payload = std::move(out);
  } else if (auto args = m.find("args"); args != m.end()) {
    call.payload = std::move(*args);
  } else {
    call.payload = Json::object();
  }
  return call;
}

bool is_local_url(std::string_view url) {
  if (!url.starts_with(LOCAL_ORIGIN)) return false;
  auto rest = url.substr(LOCAL_ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' ||
         rest.front() == '#';
}

access::CallOrigin classify_origin(std::string_view webview_uri,
                                   std::string_view reported) {
  if (is_local_url(webview_uri) && is_local_url(reported))
    return {access::OriginKind::local, {}};
  return {access::OriginKind::remote, std::string(webview_uri)};
}

CommandBridge::CommandBridge(Config config,
                             std::shared_ptr<const access::AccessControl> acl)
    : config_(std::move(config)), acl_(std::move(acl)) {
  if (!config_.error_line) config_.error_line = write_stderr;
  if (config_.store_folder)
    stores_ = std::make_unique<StoreCollection>(*config_.store_folder);
}

void CommandBridge::drop_malformed(std::string_view why) {
  config_.error_line(concat("zorvin: dropped a malformed page call (", why, ")"));
}

void CommandBridge::deliver(App& app, PageCall call, const CallSource& source,
                            Responder& responder) {
  if (!call.key || !keys_equal(*call.key, config_.invoke_key)) {
    config_.error_line("zorvin: dropped a page call with a wrong invoke key");
    return;
  }

  const auto origin = classify_origin(source.webview_uri, call.origin);
  access::Decision decision{access::Verdict::refused,
                            concat("Command ", call.command, " not allowed by ACL")};
  if (acl_) {
    decision = access::decide_call(*acl_, call.command, source.window_label,
                                   source.webview_label, origin);
  } else if (origin.kind == access::OriginKind::local &&
             !call.command.starts_with(access::PLATFORM_COMMAND_PREFIX)) {
    // Without an access list only the program's own commands can run.
    decision = {access::Verdict::run_own, {}};
  }

  switch (decision.verdict) {
    case access::Verdict::refused:
      responder.reject(decision.refusal);
      return;
    case access::Verdict::run_platform:
      if (!run_platform(app, call, source, responder))
        responder.reject(not_found(call.command));
      return;
    case access::Verdict::run_own: {
      InvokeRequest request{app, call.command, std::move(call.payload), responder};
      if (!config_.dispatcher || !config_.dispatcher(request))
        responder.reject(not_found(request.command));
      return;
    }
  }
}

bool CommandBridge::run_platform(App& app, const PageCall& call,
                                 const CallSource& source,
                                 Responder& responder) {
  std::string_view name = call.command;
  name.remove_prefix(access::PLATFORM_COMMAND_PREFIX.size());
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view group = name.substr(0, bar);
  std::string_view command = name.substr(bar + 1);

  auto answer = [&](const Result<Json>& r) {
    if (r) responder.resolve(*r);
    else responder.reject(r.error());
  };
  auto done = [&](const Result<>& r) {
    answer(r ? Result<Json>(nullptr) : std::unexpected(r.error()));
  };

  if (group == "window") {
    auto window = app.get_window(source.window_label);
    if (!window) {
      responder.reject(concat("window not found: ", source.window_label));
      return true;
    }
    if (command == "show") done(window->show());
    else if (command == "hide") done(window->hide());
    else if (command == "set_focus") done(window->set_focus());
    else if (command == "is_visible") {
      auto v = window->is_visible();
      answer(v ? Result<Json>(*v) : std::unexpected(v.error()));
    } else if (command == "title") {
      auto t = window->title();
      answer(t ? Result<Json>(*t) : std::unexpected(t.error()));
    } else {
      responder.reject(not_supported(call.command));
    }
    return true;
  }
  if (group == "app") {
    if (command == "name") responder.resolve(config_.app_name);
    else if (command == "version") responder.resolve(config_.app_version);
    else if (command == "identifier") responder.resolve(config_.app_identifier);
    else if (command == "platform_version") responder.resolve(config_.platform_version);
    else responder.reject(not_supported(call.command));
    return true;
  }
  if (group == "store") {
    if (!stores_) return false;
    const Json* args = std::get_if<Json>(&call.payload);
    if (!args) {
      responder.reject(concat(call.command, " expects a JSON argument"));
      return true;
    }
    auto r = stores_->run(command, *args);
    if (!r) responder.reject(not_supported(call.command));
    else answer(*r);
    return true;
  }
  if (group == "global-shortcut" && !config_.global_shortcut_plugin) return false;
  static constexpr std::string_view UNSUPPORTED_GROUPS[] = {
      "event", "image", "menu", "path", "resources", "tray", "webview",
      "global-shortcut"};
  if (std::ranges::find(UNSUPPORTED_GROUPS, group) != std::end(UNSUPPORTED_GROUPS)) {
    responder.reject(not_supported(call.command));
    return true;
  }
  return false;
}

}  // namespace zorvin::platform::bridge

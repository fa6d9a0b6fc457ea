/*
 * Turns the messages a page posts into checked, answered calls. receive drops a message unread
 * unless it starts with the launch's key head and fits the length limit. For a long call from
 * another origin it reads only the head until the access list would run the call, then parses and
 * delivers it. deliver checks the key in full, applies the access decision and routes the call to
 * the app's dispatcher or to run_platform's built-in groups. A single DropLines limits the lines
 * that every drop writes.
 */
#include "platform/bridge/delivery.hpp"

#include <cstdio>
#include <limits>

#include "platform/concat.hpp"

namespace zorvin::platform::bridge {

namespace {

// That is 9007199254740991, the largest integer a JavaScript number holds exactly; parse_page_call
// refuses a greater id as out of range.
constexpr std::uint64_t MAX_ID = (std::uint64_t{1} << 53) - 1;  // exact in JS
// A document nonce must be 1 to 64 characters, each a letter or digit.
constexpr std::size_t MAX_DOC = 64;

// diff stays zero only when every byte matches; only a difference in length returns early.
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

// The members of a message's top level that hold plain values, as far as
// the text can be read. The bridge writes the key, the ids and the command
// ahead of the arguments, so a text that stops being JSON in its arguments
// (a lone surrogate, which JSON.stringify writes as an escape that no
// Unicode text can hold) still names the call to answer.
//
// A value counts only once the text goes on past it as JSON (the next
// member, or the end of the object): the reader reports a number before it
// sees what follows, so "017" would read as 0 and a text cut in a number as
// its first digits.
struct LeadingMembers {
  Json members = Json::object();
  std::optional<std::string> member;  // the key whose value comes next
  std::optional<std::pair<std::string, Json>> last;  // not confirmed yet
  // Is 1 while inside the top-level object; only there are keys and values recorded.
  int depth = 0;
  bool lone_surrogate = false;

  void confirm() {
    if (last) members[last->first] = std::move(last->second);
    last.reset();
  }
  // A value is held as pending only when it directly follows a top-level key; any other value just
  // clears member.
  bool value(Json v) {
    if (depth == 1 && member) last.emplace(std::move(*member), std::move(v));
    member.reset();
    return true;
  }
  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return value(v); }
  bool string(std::string& v) { return value(std::move(v)); }
  bool binary(Json::binary_t&) { return value(nullptr); }
  // A new top-level key proves the previous value ended as JSON, so that value is confirmed first.
  bool key(std::string& k) {
    if (depth == 1) {
      confirm();
      member = std::move(k);
    }
    return true;
  }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() {
    if (depth == 1) confirm();
    return close();
  }
  bool end_array() { return close(); }
  // Returning false stops the reader, so a pending value is never confirmed: in {"doc":"a","id":17
  // cut off there, id stays out of members and the call fails as having no id.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    lone_surrogate = std::string_view(e.what()).find("invalid string: surrogate U+") !=
                     std::string_view::npos;
    return false;
  }

 private:
  // Opening an object or array as a member's value clears the pending key, so only plain values at
  // the top level are ever kept.
  bool open() {
    member.reset();
    ++depth;
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
};

}  // namespace

// The event reader recovers the leading members only when the full, exception-free parse fails; if
// it recovers none, not even the ids could be read.
Result<PageCall> parse_page_call(std::string_view text) {
  auto bad = [](const char* why) { return std::unexpected(std::string(why)); };
  Json whole = Json::parse(text, nullptr, false);
  LeadingMembers leading;
  if (whole.is_discarded()) {
    Json::sax_parse(text, &leading);
    if (leading.members.empty()) return bad("not a JSON text");
  } else if (!whole.is_object()) {
    return bad("not an object");
  }
  Json& m = whole.is_discarded() ? leading.members : whole;

  PageCall call;
  auto doc = m.find("doc");
  if (doc == m.end() || !doc->is_string()) return bad("no document nonce");
  call.doc = doc->get<std::string>();
  if (call.doc.empty() || call.doc.size() > MAX_DOC)
    return bad("bad document nonce");
  for (char c : call.doc)
    if (!std::isalnum(static_cast<unsigned char>(c))) return bad("bad document nonce");

  // is_number_unsigned rules out negative and fractional ids, such as -1 or 1.5, as well as
  // strings.
  auto id = m.find("id");
  if (id == m.end() || !id->is_number_unsigned() ||
      id->get<std::uint64_t>() > MAX_ID)
    return bad("no call id, or one out of range");
  call.id = id->get<std::uint64_t>();

  // A key or origin of the wrong type counts as absent: without a key, deliver drops the call;
  // without an origin, the origin stays empty and is classified as remote.
  if (auto key = m.find("key"); key != m.end() && key->is_string())
    call.key = key->get<std::string>();
  if (auto origin = m.find("origin"); origin != m.end() && origin->is_string())
    call.origin = origin->get<std::string>();
  auto cmd = m.find("cmd");
  if (cmd != m.end() && cmd->is_string()) call.command = cmd->get<std::string>();

  // From here on the call can be answered, though not run.
  auto unreadable = [&call](std::string_view why) {
    call.unreadable = call.command.empty()
                          ? concat("A page call could not be read: ", why)
                          : concat("Command ", call.command, " could not be read: ", why);
    return call;
  };
  // Whether the text broke on a lone surrogate comes from the event reader's error; any other
  // break gets the generic reason.
  if (whole.is_discarded())
    return unreadable(leading.lone_surrogate
                          ? "its text holds a lone UTF-16 surrogate"
                          : "it is not a JSON text");
  if (cmd == m.end() || !cmd->is_string()) return unreadable("no command name");

  // A bytes list takes precedence over args and must hold only integers 0 to 255: [1, 255] becomes
  // two bytes, while 256, -1 or 2.0 makes the call unreadable.
  auto bytes = m.find("bytes");
  if (bytes != m.end()) {
    if (!bytes->is_array()) return unreadable("bytes payload is not a list");
    Bytes out;
    out.reserve(bytes->size());
    for (const auto& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return unreadable("bytes payload holds a value that is not a byte");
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

// A remote origin carries the page view's own address, not the one the document reported.
access::CallOrigin classify_origin(std::string_view webview_uri,
                                   std::string_view reported) {
  if (is_local_url(webview_uri) && is_local_url(reported))
    return {access::OriginKind::local, {}};
  return {access::OriginKind::remote, std::string(webview_uri)};
}

DropLines::DropLines(std::function<void(std::string_view)> write,
                     std::function<Clock::time_point()> now)
    : write_(std::move(write)), now_(std::move(now)) {}

// Eight drops within 0.1 s write five lines and leave untold_ at 3. A flush a second after the
// fifth line, or a drop after a quiet second, then writes dropped 3 more page calls, and that drop
// starts a new burst written in full.
void DropLines::drop(std::string_view line) {
  const auto now = now_();
  if (last_drop_ && now - *last_drop_ >= EVERY) {  // a quiet second: a new burst
    if (untold_ > 0) tell_count(now);
    told_ = 0;
  }
  last_drop_ = now;
  if (told_ < FIRST_LINES) {
    ++told_;
    last_line_ = now;
    write_(line);
    return;
  }
  ++untold_;
  // last_line_ is set here, since told_ only reaches FIRST_LINES by writing lines.
  if (now - *last_line_ >= EVERY) tell_count(now);
}

// Otherwise a count is written only when a later drop arrives, so the last drops of a burst are
// told only through flush.
void DropLines::flush() {
  const auto now = now_();
  if (untold_ > 0 && now - *last_line_ >= EVERY) tell_count(now);
}

// A count is itself a line, so the next count waits another second.
void DropLines::tell_count(Clock::time_point now) {
  write_(concat("zorvin: dropped ", untold_, untold_ == 1 ? " more page call" : " more page calls"));
  untold_ = 0;
  last_line_ = now;
}

// key_head_ is {"key": plus the JSON-encoded key and a comma, the exact start the bridge writes.
// It reads config_.invoke_key after the move, which works because config_ is declared first.
CommandBridge::CommandBridge(Config config,
                             std::shared_ptr<const access::AccessControl> acl)
    : config_(std::move(config)),
      acl_(std::move(acl)),
      key_head_(concat("{\"key\":", Json(config_.invoke_key).dump(), ",")),
      drops_([this](std::string_view line) { config_.error_line(line); },
             [this] { return config_.now ? config_.now() : DropLines::Clock::now(); }) {
  if (!config_.error_line) config_.error_line = write_stderr;
  // Without a store folder stores_ stays empty, and every store command is answered as not found.
  if (config_.store_folder)
    stores_ = std::make_unique<StoreCollection>(*config_.store_folder);
}

void CommandBridge::drop_malformed(std::string_view why) {
  drops_.drop(concat("zorvin: dropped a malformed page call (", why, ")"));
}

void CommandBridge::drop_wrong_key() {
  drops_.drop("zorvin: dropped a page call with a wrong invoke key");
}

void CommandBridge::receive(App& app, const PostedMessage& message, const CallSource& source,
                            const ResponderFor& responder_for) {
  // The key before anything is copied or parsed: a message without it
  // costs a read of its first few bytes.
  const auto length = message.length();
  if (!length || !keys_equal(message.head(key_head_.size()), key_head_))
    return drop_wrong_key();
  if (*length > MAX_MESSAGE_LENGTH)
    return drops_.drop(concat("zorvin: dropped a page call of ", *length,
                              " characters, longer than the limit of ", MAX_MESSAGE_LENGTH));
  // A message without a readable nonce and id has no responder to answer it, so it gets only a
  // drop line.
  auto run = [&](Result<PageCall> call) {
    if (!call) return drop_malformed(call.error());
    auto responder = responder_for(call->doc, call->id);
    deliver(app, std::move(*call), source, *responder);
  };
  // A call that the access list refuses is refused whatever it carries, so
  // from a page of another origin the head is read first, and the rest only
  // for a call that may run.
  if (!is_local_url(source.webview_uri) && *length > REMOTE_HEAD_LENGTH) {
    // A head cut mid-text fails the full parse, so the event reader recovers its leading members.
    // The head alone is delivered or dropped when it cannot be read, has no command, or names one
    // the access list refuses; otherwise the whole text is parsed below.
    auto head = parse_page_call(message.head(REMOTE_HEAD_LENGTH));
    if (!head || head->command.empty() ||
        decide(head->command, source, head->origin).verdict == access::Verdict::refused)
      return run(std::move(head));
  }
  run(parse_page_call(message.text()));
}

void CommandBridge::deliver(App& app, PageCall call, const CallSource& source,
                            Responder& responder) {
  // The head check covered only the message's start; this compares the key member as parsed, and a
  // missing key drops the call unanswered.
  if (!call.key || !keys_equal(*call.key, config_.invoke_key)) return drop_wrong_key();

  if (call.unreadable && call.command.empty()) {
    responder.reject(*call.unreadable);
    return;
  }
  // Deciding before the unreadable check means a refused call gets the refusal, not its failure
  // text.
  const auto decision = decide(call.command, source, call.origin);

  if (decision.verdict != access::Verdict::refused && call.unreadable) {
    responder.reject(*call.unreadable);
    return;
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

access::Decision CommandBridge::decide(const std::string& command, const CallSource& source,
                                       std::string_view reported_origin) const {
  const auto origin = classify_origin(source.webview_uri, reported_origin);
  if (acl_)
    return access::decide_call(*acl_, command, source.window_label, source.webview_label,
                               origin);
  // Without an access list only the program's own commands can run.
  if (origin.kind == access::OriginKind::local &&
      !command.starts_with(access::PLATFORM_COMMAND_PREFIX))
    return {access::Verdict::run_own, {}};
  return {access::Verdict::refused, concat("Command ", command, " not allowed by ACL")};
}

bool CommandBridge::run_platform(App& app, const PageCall& call,
                                 const CallSource& source,
                                 Responder& responder) {
  std::string_view name = call.command;
  name.remove_prefix(access::PLATFORM_COMMAND_PREFIX.size());
  // A platform command names a group and a command, split by '|' after the prefix, as in
  // window|show; a name without '|' is answered as not found.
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

  // Window commands act on the calling window, found by the source's label.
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
  // Store commands need a JSON payload; a bytes payload is refused, and any error from the store
  // run is answered as not supported.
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
  // Without its plugin, global-shortcut is answered as not found; with the plugin, the list below
  // answers not supported.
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

/*
 * Dispatches the page's commands. Key commands go to KeyCommands first, then open_url and open_app
 * each read one string argument. invoke_handler returns a dispatcher holding a shared KeyCommands,
 * so every copy of the dispatcher shares the same queues. Each outcome becomes resolve(null) or
 * reject(text).
 */
#include "lib/commands.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "platform/concat.hpp"

namespace zorvin::lib {

namespace {

using platform::Json;

// A name the page may pass to open_app, and the program that name starts.
struct LaunchTarget {
  std::string_view name;
  std::string_view program;
};

// The names open_app accepts, already lower case.
constexpr std::array<LaunchTarget, 10> LAUNCH_TARGETS{{
    {"cmd", "cmd.exe"},
    {"terminal", "cmd.exe"},
    {"command prompt", "cmd.exe"},
    {"calc", "calc.exe"},
    {"calculator", "calc.exe"},
    {"notepad", "notepad.exe"},
    {"paint", "mspaint.exe"},
    {"explorer", "explorer.exe"},
    {"files", "explorer.exe"},
    {"file explorer", "explorer.exe"},
}};

// Appends ".0" when the text has no '.', exponent or 'n' (as in "inf" or "nan"), so 3.0 reads
// "3.0" rather than "3".
std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// What a value that is not a string is, for the refusal text.
std::string kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean:
      return platform::concat("boolean `", v.get<bool>() ? "true" : "false", "`");
    case Json::value_t::number_integer:
      return platform::concat("integer `", v.get<std::int64_t>(), "`");
    case Json::value_t::number_unsigned:
      return platform::concat("integer `", v.get<std::uint64_t>(), "`");
    case Json::value_t::number_float:
      return platform::concat("floating point `", float_text(v.get<double>()), "`");
    case Json::value_t::array: return "sequence";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

platform::Result<std::string> read_string_arg(
    const std::variant<Json, platform::Bytes>& payload, std::string_view name,
    std::string_view key) {
  // Every reason gets the same prefix. For example, open_app with target 5 gives "invalid args
  // `target` for command `open_app`: invalid type: integer `5`, expected a string".
  auto refuse = [&](std::string reason) {
    return std::unexpected(platform::concat("invalid args `", key, "` for command `",
                                             name, "`: ", reason));
  };
  const Json* args = std::get_if<Json>(&payload);
  if (!args)
    return refuse(platform::concat("command ", name, " expected a value for key ", key,
                            " but the IPC call used a bytes payload"));
  // A payload that is not an object is refused with the same text as a missing key.
  if (!args->is_object())
    return refuse(platform::concat("command ", name, " missing required key ", key));
  auto it = args->find(key);
  if (it == args->end())
    return refuse(platform::concat("command ", name, " missing required key ", key));
  if (!it->is_string())
    return refuse(platform::concat("invalid type: ", kind_of(*it), ", expected a string"));
  return it->get<std::string>();
}

namespace {

void answer(platform::Responder& responder, const CommandOutcome& outcome) {
  if (outcome)
    responder.resolve(nullptr);
  else
    responder.reject(outcome.error());
}

}  // namespace

platform::Dispatcher invoke_handler() {
  // The lambda captures a shared_ptr, so all copies of the dispatcher use one KeyCommands.
  return [keys = std::make_shared<KeyCommands>()](platform::InvokeRequest& request) {
    return handle_invoke(request, *keys);
  };
}

bool handle_invoke(platform::InvokeRequest& request, KeyCommands& keys) {
  const std::string& name = request.command;
  // Key commands are tried first. Returning false tells the caller that this dispatcher does not
  // handle the name.
  if (keys.handle(request)) return true;
  const bool is_url = name == "open_url";
  if (!is_url && name != "open_app") return false;

  auto arg = read_string_arg(request.payload, name, is_url ? "url" : "target");
  // A bad argument is rejected here, but true is still returned because the command itself was
  // recognised.
  if (!arg) {
    request.responder.reject(arg.error());
    return true;
  }
  answer(request.responder, is_url ? open_url(request.app, std::move(*arg))
                                   : open_app(request.app, std::move(*arg)));
  return true;
}

CommandOutcome open_url(platform::App& app, std::string url) {
  if (auto ok = platform::check_web_address(url); !ok) return ok;
  return app.open_url(url);
}

CommandOutcome open_app(platform::App& app, std::string target) {
  // Lowercasing lets "Calculator" match, while the error text keeps the target as the caller wrote
  // it.
  const std::string name = platform::unicode_lowercase(target);
  for (const auto& t : LAUNCH_TARGETS)
    if (t.name == name) return app.start_program(std::string(t.program));
  return std::unexpected("Unknown app: " + target);
}

}  // namespace zorvin::lib

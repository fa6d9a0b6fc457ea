/*
 * Runs key-value commands against JSON-object stores, each kept in memory and persisted as one
 * file under folder_ at a checked relative path. A store must first be loaded by name, which reads
 * its file (or starts empty when the file is absent) and hands back a resource id. Later commands
 * name the store by that id through store_of. Changing commands rewrite the whole file through
 * write's temporary-file-and-rename, reading commands answer from memory, and reload reads the
 * file over memory. Each name maps to one id: loading a name again returns its existing id without
 * rereading the file.
 */
#include "platform/bridge/store.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include "platform/concat.hpp"
#include <fstream>
#include <sstream>

namespace zorvin::platform::bridge {

namespace fs = std::filesystem;

// Splits on '/' and checks each part. Example: "a/b" passes; "a/", "a//b" and "a/../b" fail
// because of an empty or ".." part.
bool valid_store_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > 1024) return false;
  std::size_t start = 0;
  // The <= lets a trailing slash produce one last, empty part, which is then refused.
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    auto part = name.substr(start, slash == std::string_view::npos
                                       ? std::string_view::npos
                                       : slash - start);
    if (part.empty() || part == "." || part == ".." ||
        part.find('\0') != std::string_view::npos)
      return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

namespace {

// Fails unless args is an object holding key as a string; a number or null under key fails the
// same way.
Result<std::string> string_arg(const Json& args, const char* key) {
  if (args.is_object())
    if (auto it = args.find(key); it != args.end() && it->is_string())
      return it->get<std::string>();
  return std::unexpected(concat("missing string argument `", key, "`"));
}

}  // namespace

Result<> StoreCollection::read(Store& store) {
  std::ifstream in(store.file, std::ios::binary);
  if (!in) {
    // Only a file that is absent counts as an empty store; one that exists but cannot be opened is
    // an error.
    if (!fs::exists(store.file)) {
      store.data = Json::object();
      return {};
    }
    return std::unexpected(concat("cannot read store ", store.name));
  }
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions yields a discarded value on bad JSON. On any error store.data is
  // left as it was, so a failed reload keeps the data in memory.
  Json data = Json::parse(text.str(), nullptr, false);
  // A damaged file is left alone rather than replaced by an empty store.
  if (data.is_discarded() || !data.is_object())
    return std::unexpected(concat("store ", store.name, " is not a JSON object"));
  store.data = std::move(data);
  return {};
}

Result<> StoreCollection::write(const Store& store) {
  std::error_code ec;
  // Names with several parts need their folders made first.
  fs::create_directories(store.file.parent_path(), ec);
  if (ec)
    return std::unexpected(concat("cannot save store ", store.name, ": ", ec.message()));
  // Written beside the file and renamed over it, so a crash never leaves a
  // half-written store.
  fs::path tmp = store.file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << store.data.dump(2, ' ', false, Json::error_handler_t::replace);
    out.flush();
    if (!out)
      return std::unexpected(concat("cannot save store ", store.name));
  }
  // The stream's scope has closed and flushed the file before it is renamed over the store.
  fs::rename(tmp, store.file, ec);
  if (ec)
    return std::unexpected(concat("cannot save store ", store.name, ": ", ec.message()));
  return {};
}

Result<Json> StoreCollection::load(const Json& args) {
  auto name = string_arg(args, "path");
  if (!name) return std::unexpected(name.error());
  if (!valid_store_name(*name))
    return std::unexpected(concat("invalid store path: ", *name));
  // An already loaded name keeps its id, and its memory is not replaced by the file.
  for (auto& [rid, s] : stores_)
    if (s.name == *name) return Json(rid);
  Store store{*name, folder_ / fs::path(*name)};
  // A store whose file cannot be read is not registered and uses up no id.
  if (auto r = read(store); !r) return std::unexpected(r.error());
  std::uint64_t rid = next_rid_++;
  stores_.emplace(rid, std::move(store));
  return Json(rid);
}

Result<Json> StoreCollection::get_store(const Json& args) {
  auto name = string_arg(args, "path");
  if (!name) return std::unexpected(name.error());
  for (auto& [rid, s] : stores_)
    if (s.name == *name) return Json(rid);
  return Json(nullptr);
}

Result<StoreCollection::Store*> StoreCollection::store_of(const Json& args) {
  if (args.is_object())
    if (auto it = args.find("rid"); it != args.end() && it->is_number_unsigned())
      if (auto s = stores_.find(it->get<std::uint64_t>()); s != stores_.end())
        return &s->second;
  return std::unexpected(std::string("no store with this resource id; load it first"));
}

std::optional<Result<Json>> StoreCollection::run(std::string_view command,
                                                 const Json& args) {
  if (command == "load") return load(args);
  if (command == "get_store") return get_store(args);

  static constexpr std::string_view KNOWN[] = {
      "set",  "get",     "has",    "delete", "clear", "reset",
      "keys", "values",  "entries", "length", "reload", "save"};
  // Answering nullopt for other commands lets the caller try another command group.
  if (std::ranges::find(KNOWN, command) == std::end(KNOWN)) return std::nullopt;

  auto store = store_of(args);
  if (!store) return std::unexpected(store.error());
  Store& s = **store;
  Json& data = s.data;

  auto saved = [&](Json result) -> Result<Json> {
    if (auto r = write(s); !r) return std::unexpected(r.error());
    return result;
  };

  // The key must be a string for all four commands, including has and delete.
  if (command == "set" || command == "get" || command == "has" ||
      command == "delete") {
    auto key = string_arg(args, "key");
    if (!key) return std::unexpected(key.error());
    if (command == "set") {
      if (!args.contains("value"))
        return std::unexpected(std::string("missing argument `value`"));
      data[*key] = args["value"];
      return saved(nullptr);
    }
    auto it = data.find(*key);
    if (command == "get")
      return Json::array({it == data.end() ? Json() : *it, it != data.end()});
    if (command == "has") return Json(it != data.end());
    bool existed = it != data.end();
    // Deleting a missing key answers false without rewriting the file.
    if (!existed) return Json(false);
    data.erase(it);
    return saved(true);
  }
  // Both commands empty the store and save it.
  if (command == "clear" || command == "reset") {
    data = Json::object();
    return saved(nullptr);
  }
  if (command == "keys" || command == "values" || command == "entries") {
    Json out = Json::array();
    for (auto& [k, v] : data.items()) {
      if (command == "keys") out.push_back(k);
      else if (command == "values") out.push_back(v);
      else out.push_back(Json::array({k, v}));
    }
    return out;
  }
  if (command == "length") return Json(data.size());
  if (command == "reload") {
    // A failed read leaves the data in memory unchanged and reports the error.
    if (auto r = read(s); !r) return std::unexpected(r.error());
    return Json(nullptr);
  }
  // Only "save" is left of the known commands by this point; it writes memory to the file as it
  // stands.
  return saved(nullptr);  // save
}

}  // namespace zorvin::platform::bridge

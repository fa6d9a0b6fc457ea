// The key-value store plugin: JSON stores kept as files in one folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zorvin::platform::bridge {

class StoreCollection {
 public:
  explicit StoreCollection(std::filesystem::path folder)
      : folder_(std::move(folder)) {}

  // Runs one command of the group ("load", "set", ...) with its argument
  // object; none when the group has no such command.
  std::optional<Result<Json>> run(std::string_view command, const Json& args);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Store {
    std::string name;
    std::filesystem::path file;
    Json data = Json::object();
  };

  Result<Json> load(const Json& args);
  Result<Json> get_store(const Json& args);
  Result<Store*> store_of(const Json& args);
  Result<> read(Store& store);
  Result<> write(const Store& store);

  std::filesystem::path folder_;
  std::map<std::uint64_t, Store> stores_;  // by resource id
  std::uint64_t next_rid_ = 1;
};

// A store name is a relative path of plain components; none of them may be
// empty, "." or "..", so a store never leaves its folder.
bool valid_store_name(std::string_view name);

}  // namespace zorvin::platform::bridge

// An asset set built in memory by the generator's own functions, for cases
// the build-time fixture cannot show (no "/index.html", a damaged stream).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asset_set_builder.hpp"
#include "assets/asset_table.hpp"

namespace zorvin::testing {

struct MemoryFile {
  std::string path;
  std::string bytes;
  bool damaged = false;  // store a stream that does not decode
};

class MemorySet {
 public:
  explicit MemorySet(const std::vector<MemoryFile>& files) {
    std::vector<std::string> paths;
    for (const MemoryFile& f : files) paths.push_back(f.path);
    std::string error;
    auto hash = assetgen::build_perfect_hash(paths, &error);
    EXPECT_TRUE(hash) << error;
    if (!hash) return;
    key_ = hash->hash_key;
    pairs_ = hash->displacements;
    entries_.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto* b =
          reinterpret_cast<const std::uint8_t*>(files[i].bytes.data());
      auto stream = assetgen::brotli_compress({b, files[i].bytes.size()}, 5);
      if (files[i].damaged) stream.assign(stream.size() + 3, 0xff);
      const std::string& path = paths_.emplace_back(files[i].path);
      const auto& s = streams_.emplace_back(std::move(stream));
      entries_[hash->index_of[i]] = {path, s};
    }
  }

  assets::AssetSetDescriptor descriptor() const {
    return {{key_, pairs_, entries_}, {}, {key_, {}, {}}};
  }

 private:
  std::uint64_t key_ = 0;
  std::vector<assets::DisplacementPair> pairs_;
  std::deque<std::string> paths_;  // deques keep their elements in place
  std::deque<std::vector<std::uint8_t>> streams_;
  std::vector<assets::AssetEntry> entries_;
};

// The bytes of a file of the fixture page folder.
std::string fixture_file(const std::string& relative);

}  // namespace zorvin::testing

namespace zorvin::testing {
assets::AssetSetDescriptor fixture_asset_set();
}

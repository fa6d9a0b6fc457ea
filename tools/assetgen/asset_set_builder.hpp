// Build-time half of the asset set: reads a page's static export, compresses
// its files, finds the perfect hash and writes the constant tables as C++.
// Failures return none and fill *error. (No std::expected here: the fuzzing
// build compiles this tool with a clang whose library lacks it.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"

namespace zorvin::assetgen {

struct SourceFile {
  std::string path;  // "/" + path relative to the folder, "/" separators
  std::vector<std::uint8_t> bytes;
};

// Every regular file below dir, in byte-ascending path order. Fails when dir
// is missing or has no "index.html" at its top.
std::optional<std::vector<SourceFile>> read_page_folder(
    const std::filesystem::path& dir, std::string* error);

// One complete Brotli stream with a 22-bit window.
std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes,
                                          int quality);

// "'sha256-" + Base64 (standard alphabet, padded) of SHA-256 + "'".
std::string script_hash_source(std::span<const std::uint8_t> bytes);

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<assets::DisplacementPair> displacements;  // ceil(n / 5) pairs
  std::vector<std::uint32_t> index_of;  // index_of[i]: the record of paths[i]
};

// Searches hash keys (a fixed sequence, so builds are reproducible) and
// displacements until every path gets a distinct index.
std::optional<PerfectHash> build_perfect_hash(
    std::span<const std::string> paths, std::string* error);

struct GeneratedSet {
  std::string cpp;                 // the C++ source
  std::vector<std::uint8_t> blob;  // every distinct stream, back to back
  std::size_t records = 0;
  std::size_t streams = 0;
};

struct EmitOptions {
  std::string function;   // qualified name, "zorvin::assets::shipped_asset_set"
  std::string symbol;     // assembler symbol of the blob
  std::string blob_path;  // absolute path the source includes the blob from
  int quality = 11;
};

// The whole generation for one folder's files.
std::optional<GeneratedSet> generate_asset_set(
    std::span<const SourceFile> files, const EmitOptions& options,
    std::string* error);

}  // namespace zorvin::assetgen

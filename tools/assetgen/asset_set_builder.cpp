#include "asset_set_builder.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>

#include "cpp_literal.hpp"

namespace zorvin::assetgen {
namespace fs = std::filesystem;

std::optional<std::vector<SourceFile>> read_page_folder(const fs::path& dir,
                                                        std::string* error) {
  auto fail = [&](std::string why) {
    *error = std::move(why);
    return std::nullopt;
  };
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return fail("page folder '" + dir.string() +
                "' does not exist or is not a folder (build the "
                "page first)");
  if (!fs::is_regular_file(dir / "index.html", ec))
    return fail("page folder '" + dir.string() + "' has no index.html");

  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return fail("cannot read " + it->path().string());
    SourceFile f;
    f.path = "/" + fs::relative(it->path(), dir, ec).generic_string();
    f.bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return fail("cannot read " + it->path().string());
    files.push_back(std::move(f));
  }
  if (ec) return fail("cannot list '" + dir.string() + "': " + ec.message());
  // std::string compares bytes as unsigned values, so this is byte order.
  std::sort(
      files.begin(), files.end(),
      [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes,
                                          int quality) {
  std::size_t size =
      std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64);
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             bytes.data(), &size, out.data())) {
    std::fprintf(stderr, "brotli compression failed\n");
    std::abort();
  }
  out.resize(size);
  return out;
}

std::string script_hash_source(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

namespace {

// SplitMix64: the fixed sequence of hash keys the search tries.
std::uint64_t next_key(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One attempt with one key: buckets by g, largest first, each given the first
// displacement pair that puts all its paths on free records.
bool try_key(std::uint64_t key, std::span<const std::string> paths,
             PerfectHash& out) {
  const std::size_t n = paths.size();
  const std::size_t pairs = (n + 4) / 5;
  std::vector<assets::HashParts> parts(n);
  std::vector<std::vector<std::size_t>> buckets(pairs);
  for (std::size_t i = 0; i < n; ++i) {
    parts[i] = assets::hash_parts(key, paths[i]);
    buckets[parts[i].g % pairs].push_back(i);
  }
  std::vector<std::size_t> order(pairs);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) {
    return buckets[a].size() > buckets[b].size();
  });

  std::vector<bool> taken(n, false);
  out.hash_key = key;
  out.displacements.assign(pairs, {0, 0});
  out.index_of.assign(n, 0);
  std::vector<std::uint32_t> trial;
  for (std::size_t b : order) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        trial.clear();
        bool ok = true;
        for (std::size_t i : bucket) {
          const std::uint32_t idx =
              assets::displaced_index(parts[i], {d1, d2}, n);
          if (taken[idx] ||
              std::find(trial.begin(), trial.end(), idx) != trial.end()) {
            ok = false;
            break;
          }
          trial.push_back(idx);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < bucket.size(); ++k) {
          taken[trial[k]] = true;
          out.index_of[bucket[k]] = trial[k];
        }
        out.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

std::optional<PerfectHash> build_perfect_hash(
    std::span<const std::string> paths, std::string* error) {
  if (paths.empty()) {
    *error = "no paths to hash";
    return std::nullopt;
  }
  std::uint64_t state = 0x7a6f7276696e2d31ULL;
  PerfectHash hash;
  for (int attempt = 0; attempt < 10000; ++attempt)
    if (try_key(next_key(state), paths, hash)) return hash;
  *error =
      "no perfect hash found for " + std::to_string(paths.size()) + " paths";
  return std::nullopt;
}

std::optional<GeneratedSet> generate_asset_set(
    std::span<const SourceFile> files, const EmitOptions& options,
    std::string* error) {
  GeneratedSet set;
  set.records = files.size();

  // Identical files share one stream.
  std::map<std::vector<std::uint8_t>, std::size_t> stream_of_content;
  std::vector<std::size_t> stream_of_file(files.size());
  std::vector<const SourceFile*> distinct;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto [it, fresh] =
        stream_of_content.try_emplace(files[i].bytes, distinct.size());
    if (fresh) distinct.push_back(&files[i]);
    stream_of_file[i] = it->second;
  }
  set.streams = distinct.size();

  // Quality 11 is slow on the large files; spread them over the cores.
  std::vector<std::vector<std::uint8_t>> streams(distinct.size());
  {
    std::vector<std::size_t> work(distinct.size());
    std::iota(work.begin(), work.end(), 0);
    std::sort(work.begin(), work.end(), [&](auto a, auto b) {
      return distinct[a]->bytes.size() > distinct[b]->bytes.size();
    });
    std::atomic<std::size_t> next{0};
    const unsigned threads =
        std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                        static_cast<unsigned>(work.size())));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (std::size_t k; (k = next.fetch_add(1)) < work.size();)
          streams[work[k]] =
              brotli_compress(distinct[work[k]]->bytes, options.quality);
      });
    for (std::thread& t : pool) t.join();
  }
  std::vector<std::size_t> offset(streams.size());
  for (std::size_t s = 0; s < streams.size(); ++s) {
    offset[s] = set.blob.size();
    set.blob.insert(set.blob.end(), streams[s].begin(), streams[s].end());
  }

  std::vector<std::string> paths;
  for (const SourceFile& f : files) paths.push_back(f.path);
  auto hash = build_perfect_hash(paths, error);
  if (!hash) return std::nullopt;
  std::vector<std::size_t> file_at(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) file_at[hash->index_of[i]] = i;

  const std::size_t fn_split = options.function.rfind("::");
  const std::string ns = fn_split == std::string::npos
                             ? std::string()
                             : options.function.substr(0, fn_split);
  const std::string fn = fn_split == std::string::npos
                             ? options.function
                             : options.function.substr(fn_split + 2);
  const std::string& sym = options.symbol;

  std::ostringstream o;
  o << "// Generated by zorvin_assetgen: the page's files as constant data.\n"
       "// Do not edit; rebuild instead.\n"
       "#include \"assets/asset_table.hpp\"\n\n"
       "using namespace std::string_view_literals;\n\n"
       "// The compressed streams stay in the object file's read-only data;\n"
       "// the tables below point into them.\n"
       "__asm__(\".section .rodata."
    << sym
    << ",\\\"a\\\",@progbits\\n\"\n"
       "        \".balign 16\\n\"\n"
       "        \".globl "
    << sym
    << "\\n\"\n"
       "        \".hidden "
    << sym
    << "\\n\"\n"
       "        \".type "
    << sym
    << ", @object\\n\"\n"
       "        \""
    << sym
    << ":\\n\"\n"
       "        \".incbin \\\"";
  for (char c : options.blob_path) {
    if (c == '"' || c == '\\') o << "\\\\\\";
    o << c;
  }
  o << "\\\"\\n\"\n"
       "        \".byte 0\\n\"\n"  // keeps the symbol valid for an empty blob
       "        \".size "
    << sym << ", .-" << sym
    << "\\n\"\n"
       "        \".previous\\n\");\n\n"
       "extern \"C\" const std::uint8_t "
    << sym
    << "[];\n\n"
       "namespace {\n\n"
       "using zorvin::assets::AssetEntry;\n"
       "using zorvin::assets::CspDirective;\n"
       "using zorvin::assets::CspHashEntry;\n"
       "using zorvin::assets::DisplacementPair;\n\n"
       "constexpr std::uint64_t HASH_KEY = 0x"
    << std::hex << hash->hash_key << std::dec
    << "ULL;\n\n"
       "constexpr DisplacementPair DISPLACEMENTS[] = {\n";
  for (const auto& d : hash->displacements)
    o << "    {" << d.d1 << ", " << d.d2 << "},\n";
  o << "};\n\n"
       "const AssetEntry ENTRIES[] = {\n";
  for (std::size_t r = 0; r < files.size(); ++r) {
    const std::size_t s = stream_of_file[file_at[r]];
    o << "    {" << tools::cpp_literal(files[file_at[r]].path) << "sv, {" << sym
      << " + " << offset[s] << ", " << streams[s].size() << "}},\n";
  }
  o << "};\n\n";

  std::vector<std::string> hashes;
  for (const SourceFile& f : files)  // already in byte order of their paths
    if (f.path.ends_with(".js")) hashes.push_back(script_hash_source(f.bytes));
  if (hashes.empty()) {
    o << "constexpr std::span<const CspHashEntry> SCRIPT_HASHES{};\n\n";
  } else {
    o << "constexpr CspHashEntry SCRIPT_HASHES[] = {\n";
    for (const std::string& h : hashes)
      o << "    {CspDirective::script, " << tools::cpp_literal(h) << "sv},\n";
    o << "};\n\n";
  }
  o << "}  // namespace\n\n";
  if (!ns.empty()) o << "namespace " << ns << " {\n\n";
  o << "zorvin::assets::AssetSetDescriptor " << fn
    << "() {\n"
       "  return {{HASH_KEY, DISPLACEMENTS, ENTRIES},\n"
       "          SCRIPT_HASHES,\n"
       "          {HASH_KEY, {}, {}}};  // no per-page hashes\n"
       "}\n";
  if (!ns.empty()) o << "\n}  // namespace " << ns << "\n";
  set.cpp = o.str();
  return set;
}

}  // namespace zorvin::assetgen

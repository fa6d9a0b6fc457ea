/*
 * Looks records up by path in the constant asset table and decompresses them on demand.
 * decode_brotli feeds the whole compressed record to one decoder and collects output in fixed
 * steps. Nothing is cached, so each get() decodes afresh. iterate() and csp_hashes() only copy
 * views of the descriptor's constant data.
 */
#include "assets/asset_provider.hpp"

#include <brotli/decode.h>

#include <memory>

namespace zorvin::assets {
namespace {

constexpr std::size_t DECODE_STEP = 4096;

// Lets unique_ptr free the decoder on every return path below.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const {
    BrotliDecoderDestroyInstance(s);
  }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_brotli(
    std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::uint8_t step[DECODE_STEP];

  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  for (;;) {
    std::uint8_t* next_out = step;
    std::size_t avail_out = DECODE_STEP;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output is appended before the result is inspected, so bytes from a NEEDS_MORE_OUTPUT round
    // are kept.
    out.insert(out.end(), step, next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // bytes after the stream
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input
      case BROTLI_DECODER_RESULT_ERROR:             // was already given
        return std::nullopt;
    }
    // Reached only for a result value outside the four handled above.
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(
    std::string_view key) const {
  const std::optional<AssetEntry> entry = find_entry(descriptor_.table, key);
  if (!entry) return std::nullopt;
  return decode_brotli(entry->compressed);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
AssetProvider::iterate() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
  all.reserve(descriptor_.table.entries.size());
  for (const AssetEntry& e : descriptor_.table.entries)
    all.emplace_back(e.path, e.compressed);
  return all;
}

std::vector<CspHashEntry> AssetProvider::csp_hashes(
    std::string_view page_path) const {
  std::vector<CspHashEntry> hashes(descriptor_.script_hashes.begin(),
                                   descriptor_.script_hashes.end());
  // A page with no record of its own gets only the set-wide hashes; duplicates are not removed.
  if (const auto page = find_page_hashes(descriptor_.page_hashes, page_path))
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

}  // namespace zorvin::assets

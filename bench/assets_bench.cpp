// Asset-set lookups and decoding, against a bare libbrotli decode of the same
// streams in the same run. Prints "name: value" lines.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "assets/asset_provider.hpp"
#include "assets/shipped.hpp"

// ------------------------------------------------ allocation counting

namespace {
std::atomic<std::size_t> g_allocations{0};
}

// The replacements below pair malloc with free; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using zorvin::assets::AssetEntry;
using zorvin::assets::AssetProvider;
using zorvin::assets::find_entry;

const AssetProvider& provider() {
  static const AssetProvider p(zorvin::assets::shipped_asset_set());
  return p;
}

std::size_t decoded_size(const AssetEntry& e) {
  return provider().get(e.path)->size();
}

// The largest file of the set once decoded (the installer, when shipped).
const AssetEntry& largest() {
  static const AssetEntry e = [] {
    AssetEntry best{};
    std::size_t best_size = 0;
    for (const AssetEntry& entry : provider().descriptor().table.entries)
      if (const std::size_t n = decoded_size(entry); n > best_size) {
        best = entry;
        best_size = n;
      }
    return best;
  }();
  return e;
}

void find_present(benchmark::State& state) {
  const auto& table = provider().descriptor().table;
  for (auto _ : state)
    benchmark::DoNotOptimize(find_entry(table, "/index.html"));
}

void find_absent(benchmark::State& state) {
  const auto& table = provider().descriptor().table;
  for (auto _ : state)
    benchmark::DoNotOptimize(find_entry(table, "/settings/profile"));
}

void get_path(benchmark::State& state, const AssetEntry& e) {
  const std::size_t size = decoded_size(e);
  for (auto _ : state) benchmark::DoNotOptimize(provider().get(e.path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The least a decode into a fresh buffer can cost: one allocation of the
// known size, one call.
void bare_decode(benchmark::State& state, const AssetEntry& e) {
  const std::size_t size = decoded_size(e);
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
    std::size_t n = size;
    const auto r = BrotliDecoderDecompress(e.compressed.size(),
                                           e.compressed.data(), &n, out.get());
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

const AssetEntry& index_entry() {
  static const AssetEntry e =
      *find_entry(provider().descriptor().table, "/index.html");
  return e;
}

class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      // The best of the repetitions: the machine's noise only slows runs down.
      const auto bps = r.counters.find("bytes_per_second");
      const double rate =
          bps == r.counters.end() ? 0.0 : static_cast<double>(bps->second);
      std::string name = r.run_name.function_name;
      auto [it, fresh] =
          results.try_emplace(name, Figure{r.GetAdjustedRealTime(), rate});
      if (!fresh) {
        it->second.ns = std::min(it->second.ns, r.GetAdjustedRealTime());
        it->second.bytes_per_second =
            std::max(it->second.bytes_per_second, rate);
      }
    }
  }
  struct Figure {
    double ns;
    double bytes_per_second;
  };
  std::map<std::string, Figure> results;
};

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the heap: otherwise glibc hands a large buffer back
  // to the kernel after every iteration and the figures measure page faults
  // instead of decoding (a long-running host has a warm heap).
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Each decode and its bare counterpart alternate, so both see the same
  // machine load.
  for (int rep = 0; rep < 5; ++rep) {
    benchmark::RegisterBenchmark("find_present", find_present);
    benchmark::RegisterBenchmark("find_absent", find_absent);
    benchmark::RegisterBenchmark("get_index",
                                 [](auto& s) { get_path(s, index_entry()); });
    benchmark::RegisterBenchmark(
        "bare_index", [](auto& s) { bare_decode(s, index_entry()); });
    benchmark::RegisterBenchmark("get_largest",
                                 [](auto& s) { get_path(s, largest()); });
    benchmark::RegisterBenchmark("bare_largest",
                                 [](auto& s) { bare_decode(s, largest()); });
  }
  benchmark::Initialize(&argc, argv);

  // Heap allocations of lookups alone, outside the framework's own.
  const auto& table = provider().descriptor().table;
  const std::size_t before = g_allocations.load();
  for (int i = 0; i < 10000; ++i) {
    benchmark::DoNotOptimize(find_entry(table, "/index.html"));
    benchmark::DoNotOptimize(find_entry(table, "/settings/profile"));
  }
  const std::size_t lookup_allocations = g_allocations.load() - before;

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& r = collector.results;
  auto mbps = [&](const char* name) { return r[name].bytes_per_second / 1e6; };
  const double index_ratio = mbps("get_index") / mbps("bare_index");
  const double largest_ratio = mbps("get_largest") / mbps("bare_largest");

  std::printf("assets_find_present_ns: %.1f\n", r["find_present"].ns);
  std::printf("assets_find_absent_ns: %.1f\n", r["find_absent"].ns);
  std::printf("assets_find_heap_allocations: %zu\n", lookup_allocations);
  std::printf("assets_get_index_mb_per_s: %.1f\n", mbps("get_index"));
  std::printf("assets_bare_decode_index_mb_per_s: %.1f\n", mbps("bare_index"));
  std::printf("assets_get_index_vs_bare: %.3f\n", index_ratio);
  std::printf("assets_largest_file_bytes: %zu\n", decoded_size(largest()));
  std::printf("assets_get_largest_mb_per_s: %.1f\n", mbps("get_largest"));
  std::printf("assets_bare_decode_largest_mb_per_s: %.1f\n",
              mbps("bare_largest"));
  std::printf("assets_get_largest_vs_bare: %.3f\n", largest_ratio);
  // Targets: no allocation per lookup; get at least 0.95 of the bare decode.
  const bool met =
      lookup_allocations == 0 && index_ratio >= 0.95 && largest_ratio >= 0.95;
  std::printf("assets_targets_met: %d\n", met ? 1 : 0);
  benchmark::Shutdown();
  return 0;
}

// Start-up time to the page's first paint and idle memory of the host,
// against a bare WebKitGTK window (WebKitGTK's own MiniBrowser) loading the
// same page from disk, measured alternately in one run on one private
// display. Prints "name: value" lines, the ratios included.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "webkit_baseline.hpp"

namespace zorvin::e2e {
namespace {

using namespace bench;

constexpr int RUNS = 5;

int run() {
  if (!fs::exists(MINIBROWSER)) {
    std::cerr << "host-startup: " << MINIBROWSER << " is missing (package webkit2gtk-driver "
              << "or libwebkit2gtk-4.1-dev)\n";
    return 1;
  }
  Display display(DisplayOptions{.tray = true});
  TempDir dir("zorvin-bench");
  std::string page = "file://" + page_copy(dir).string();

  std::vector<double> host_ms, host_kib, bare_ms, bare_kib;
  // One warm-up of each (file cache), then alternate.
  const std::vector<std::string> host{ZORVIN_EXE};
  const std::vector<std::string> bare{MINIBROWSER, "--allow-file-access-from-file-urls=true", page};
  measure(display, host);
  measure(display, bare);
  for (int i = 0; i < RUNS; ++i) {
    auto h = measure(display, host);
    auto b = measure(display, bare);
    if (h.paint_ms < 0 || b.paint_ms < 0) {
      std::cerr << "host-startup: a run did not paint\n";
      return 1;
    }
    host_ms.push_back(h.paint_ms);
    host_kib.push_back(h.resident_kib);
    bare_ms.push_back(b.paint_ms);
    bare_kib.push_back(b.resident_kib);
  }
  double hm = median(host_ms), bm = median(bare_ms);
  double hk = median(host_kib), bk = median(bare_kib);
  std::printf("host_first_paint_ms: %.0f\n", hm);
  std::printf("bare_webkit_first_paint_ms: %.0f\n", bm);
  std::printf("first_paint_ratio: %.3f\n", hm / bm);
  std::printf("idle_memory_measure: %s\n", memory_measure());
  std::printf("host_idle_mib: %.1f\n", hk / 1024);
  std::printf("bare_webkit_idle_mib: %.1f\n", bk / 1024);
  std::printf("idle_memory_ratio: %.3f\n", hk / bk);
  std::printf("first_paint_ratio_target: 1.15\n");
  std::printf("idle_memory_ratio_target: 1.10\n");
  return 0;
}

}  // namespace
}  // namespace zorvin::e2e

int main() { return zorvin::e2e::run(); }

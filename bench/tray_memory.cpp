// Idle memory of the host on each tray path, against a bare WebKitGTK
// window on the same page under the same desktop: XEmbed (trayer, no
// session bus) and StatusNotifierItem (the XFCE panel on a private bus).
// Prints "name: value" lines, the ratios included; the targets are printed
// beside them, not enforced: the run fails only when it cannot measure.
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/tray_bus.hpp"
#include "webkit_baseline.hpp"

namespace zorvin::e2e {
namespace {

using namespace bench;

constexpr int RUNS = 5;

struct Idle {
  double host_mib = -1, bare_mib = -1, host_anon_mib = -1, bare_anon_mib = -1;
  double ratio() const { return host_mib / bare_mib; }
};

// The median idle memory of host and bare, alternating the two after a
// warm-up of each; negative when a run did not paint.
Idle idle_memory(const Display& display, const std::string& page,
                 const std::map<std::string, std::string>& env) {
  const std::vector<std::string> host{ZORVIN_EXE};
  const std::vector<std::string> bare{MINIBROWSER, "--allow-file-access-from-file-urls=true", page};
  measure(display, host, env);
  measure(display, bare, env);
  std::vector<double> host_kib, bare_kib, host_anon, bare_anon;
  for (int i = 0; i < RUNS; ++i) {
    auto h = measure(display, host, env);
    auto b = measure(display, bare, env);
    if (h.resident_kib < 0 || b.resident_kib < 0) return {};
    host_kib.push_back(h.resident_kib);
    bare_kib.push_back(b.resident_kib);
    host_anon.push_back(h.anon_kib);
    bare_anon.push_back(b.anon_kib);
  }
  return {median(host_kib) / 1024, median(bare_kib) / 1024, median(host_anon) / 1024,
          median(bare_anon) / 1024};
}

int run() {
  if (!fs::exists(MINIBROWSER)) {
    std::cerr << "tray-memory: " << MINIBROWSER << " is missing\n";
    return 1;
  }
  TempDir dir("zorvin-bench");
  const std::string page = "file://" + page_copy(dir).string();

  Idle xembed, sni;
  {
    Display display(DisplayOptions{.tray = true});
    xembed = idle_memory(display, page, {});
  }
  {
    Display display(DisplayOptions{.tray = false});
    tray::XfcePanel panel(display);
    if (!panel.ready()) {
      std::cerr << "tray-memory: the XFCE panel did not start\n" << panel.log();
      return 1;
    }
    // The host measured here is the one the panel shows.
    {
      HostSession host(display, ZORVIN_EXE, {{}, panel.bus().env()});
      if (!wait_until([&] { return panel.icon().has_value(); }, 30s)) {
        std::cerr << "tray-memory: no icon in the panel\n" << host.process().output();
        return 1;
      }
    }
    wait_until([&] { return !panel.icon(); }, 10s);
    sni = idle_memory(display, page, panel.bus().env());
  }
  if (xembed.host_mib < 0 || sni.host_mib < 0) {
    std::cerr << "tray-memory: a run did not paint\n";
    return 1;
  }
  std::printf("tray_memory_measure: %s\n", memory_measure());
  for (const auto& [name, idle] : {std::pair{"xembed", xembed}, std::pair{"sni", sni}}) {
    std::printf("tray_%s_host_idle_mib: %.1f\n", name, idle.host_mib);
    std::printf("tray_%s_bare_webkit_idle_mib: %.1f\n", name, idle.bare_mib);
    std::printf("tray_%s_host_idle_anon_mib: %.1f\n", name, idle.host_anon_mib);
    std::printf("tray_%s_bare_webkit_idle_anon_mib: %.1f\n", name, idle.bare_anon_mib);
    std::printf("tray_%s_idle_memory_ratio: %.3f\n", name, idle.ratio());
  }
  std::printf("tray_xembed_idle_memory_ratio_target: 1.17\n");
  std::printf("tray_sni_idle_memory_ratio_target: 1.05\n");
  return 0;
}

}  // namespace
}  // namespace zorvin::e2e

int main() { return zorvin::e2e::run(); }

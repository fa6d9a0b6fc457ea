// libFuzzer target for the local-origin serving rules over the fixture page:
// whatever the request, the answer is a file of the set or the index page,
// with exactly the two headers, and the key rule keeps its shape.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assets/asset_provider.hpp"
#include "assets/serve.hpp"

namespace zorvin::testing {
assets::AssetSetDescriptor fixture_asset_set();
}

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace zorvin::assets;
  static const AssetProvider provider(zorvin::testing::fixture_asset_set());
  static constexpr std::string_view METHODS[] = {"GET",     "POST", "HEAD",
                                                 "OPTIONS", "",     "PUT"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view method =
      METHODS[size ? data[0] % std::size(METHODS) : 0];
  const std::string_view url = size ? input.substr(1) : input;

  const AssetResponse r =
      serve_asset(method, url, "zorvin://localhost", provider);
  check(r.status == 200);  // the fixture has an index page
  check(!r.body.empty());
  check(r.headers.size() == 2);
  check(r.headers[0].first == "Content-Type" && !r.headers[0].second.empty());
  check(r.headers[1].first == "Access-Control-Allow-Origin" &&
        r.headers[1].second == "zorvin://localhost");

  const std::string key = asset_key(url);
  check(key.front() == '/');
  check(key == "/" || key.back() != '/');
  check(key.find("//") == std::string::npos);
  check(key.find('\\') == std::string::npos);
  check(key.find("/./") == std::string::npos);

  // Decoding twice changes nothing once no "%" is left.
  const std::string once = percent_decode_lossy(url);
  if (once.find('%') == std::string::npos)
    check(percent_decode_lossy(once) == once);
  return 0;
}

// The program's entry on the desktop backend.
#include <cstdio>
#include <cstdlib>

#include "lib/run_app.hpp"
#include "platform/gtk/backend.hpp"

namespace zorvin::lib {

void run_app() {
  int status;
  {
    platform::gtk::BackendOptions options;
#ifdef ZORVIN_TEST_FLAVOUR
    // The end-to-end tests' build records from a fake microphone and shows
    // the page's console; the shipped program never does.
    options.mock_capture_devices = true;
    options.page_console_to_stdout = true;
#endif
    auto backend = platform::gtk::make_backend(options);
    status = run_app_on(*backend);
  }
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace zorvin::lib

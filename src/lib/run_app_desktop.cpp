// The program's entry on the desktop backend.
#include <cstdio>
#include <cstdlib>

#include "lib/run_app.hpp"
#include "platform/gtk/backend.hpp"

namespace zorvin::lib {

void run_app() {
  int status;
  {
    auto backend = platform::gtk::make_backend();
    status = run_app_on(*backend);
  }
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace zorvin::lib

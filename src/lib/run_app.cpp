#include "lib/run_app.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "assets/shipped.hpp"
#include "context/app_context.hpp"
#include "lib/commands.hpp"
#include "lib/context_thread.hpp"
#include "lib/setup.hpp"

namespace zorvin::lib {

namespace {

constexpr int FATAL = 101;

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return FATAL;
}

}  // namespace

int run_app_on(platform::Backend& backend) {
  // Creating the builder draws the launch's invoke key.
  auto builder = backend.create_builder();
  if (!builder) return fatal("error while running the application: " + builder.error());
  builder->plugin(platform::store_plugin());
  builder->plugin(platform::global_shortcut_plugin(handle_global_shortcut));
  builder->invoke_handler(invoke_handler());
  builder->setup(setup_app);

  assets::AssetSetDescriptor descriptor = assets::shipped_asset_set();

  // The context is large to build; it gets a thread with a stack of its own
  // and the main thread does nothing until it is done.
  std::optional<std::expected<context::ApplicationContext, std::string>> built;
  auto started = run_on_own_thread("create-context", CONTEXT_THREAD_STACK, [&] {
    try {
      built = context::build_app_context(descriptor);
    } catch (const std::exception& e) {
      built = std::unexpected(std::string(e.what()));
    } catch (...) {
      built = std::unexpected(std::string("unknown error"));
    }
  });
  if (!started)
    return fatal("unable to create thread with 8MiB stack: " + started.error());
  if (!built || !*built)
    return fatal("failed to create the generated context: " +
                 (built ? built->error() : std::string("no result")));

  auto host = backend.build(std::move(*builder), std::move(**built));
  if (!host) return fatal("error while running the application: " + host.error());
  return (*host)->run();
}

}  // namespace zorvin::lib

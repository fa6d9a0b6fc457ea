// The app's local origin zorvin://localhost, answered from the asset set.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "context/app_context.hpp"

namespace zorvin::platform::gtk {

// Registers the scheme on the web context: secure, local and CORS-enabled.
// Every request (any method) is decoded on a worker thread and finished on
// the main thread. The context is shared with the workers so that it
// outlives a request still being decoded.
void register_local_scheme(
    WebKitWebContext* web_context,
    std::shared_ptr<const context::ApplicationContext> app_context);

}  // namespace zorvin::platform::gtk

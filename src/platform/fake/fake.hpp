// The in-memory platform for unit tests: every object records its calls in
// one shared CallLog.
#pragma once

#include "platform/fake/call_log.hpp"
#include "platform/fake/fake_app.hpp"
#include "platform/fake/fake_backend.hpp"
#include "platform/fake/fake_responder.hpp"
#include "platform/fake/fake_shortcuts.hpp"
#include "platform/fake/fake_tray.hpp"
#include "platform/fake/fake_window.hpp"

// Tests that drive a page view in-process run GLib's main loop while they wait.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zorvin::platform::gtk {

// Runs the main loop until condition holds or timeout passes.
inline bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What a page script gave: its value as text, or why it failed.
struct PageScriptResult {
  bool answered = false;  // false: the page did not answer in time
  std::optional<std::string> value;
  std::string error;
};

// Runs an async function body in the page, running the main loop until it
// has answered or timeout has passed (then the error says so).
inline PageScriptResult run_page_script(WebKitWebView* view, const std::string& body,
                                        std::chrono::milliseconds timeout) {
  struct Box {
    bool done = false;
    PageScriptResult result;
  };
  auto box = std::make_shared<Box>();
  // The callback owns one reference, so a late answer still has its box.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Box>> b(static_cast<std::shared_ptr<Box>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          (*b)->result.value = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          (*b)->result.error = error ? error->message : "?";
          g_clear_error(&error);
        }
        (*b)->result.answered = true;
        (*b)->done = true;
      },
      new std::shared_ptr<Box>(box));
  if (!pump_until([&] { return box->done; }, timeout)) return {false, std::nullopt, "the page did not answer"};
  return box->result;
}

}  // namespace zorvin::platform::gtk

// Differences between the WebKitGTK and GTK versions we build against, kept
// in one place.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed (script messages as JSC values, request bodies)"
#endif

namespace zorvin::platform::gtk::compat {

// The text of a script message: a string as it is, anything else as JSON.
// Empty when it cannot be turned into text.
inline std::string script_message_text(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value) return {};
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value)
                                          : jsc_value_to_json(value, 0);
  if (!text) {
    // A failed conversion leaves an exception in the page's context.
    if (JSCContext* ctx = jsc_value_get_context(value)) jsc_context_clear_exception(ctx);
    return {};
  }
  std::string out(text);
  g_free(text);
  return out;
}

// Runs a script in the page's main world; the result is not wanted.
inline void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(),
                                      static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

inline std::string platform_version_text() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version()) + ", GTK " +
         std::to_string(gtk_get_major_version()) + "." +
         std::to_string(gtk_get_minor_version()) + "." +
         std::to_string(gtk_get_micro_version());
}

}  // namespace zorvin::platform::gtk::compat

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

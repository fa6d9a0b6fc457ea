// Holds Ctrl+Shift+A on the X display, as another program would, until it
// is killed. Prints "holding" once the grab is
// in place, or "refused" and exits 1 when someone else holds it.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <unistd.h>

#include <initializer_list>

namespace {

bool refused = false;

int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) refused = true;
  return 0;
}

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "hotkey_holder: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(&on_error);
  const KeyCode a = XKeysymToKeycode(dpy, XK_a);
  for (unsigned lock : {0u, unsigned{LockMask}, unsigned{Mod2Mask},
                        unsigned{LockMask | Mod2Mask}})
    XGrabKey(dpy, a, ControlMask | ShiftMask | lock, DefaultRootWindow(dpy),
             False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  std::puts(refused ? "refused" : "holding");
  std::fflush(stdout);
  if (refused) return 1;
  for (;;) pause();
}

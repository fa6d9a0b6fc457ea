#include "platform/gtk/hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvin::platform::gtk {

namespace {

using namespace std::chrono_literals;

// The key-code numbering of Shortcut: the W3C UI Events "code" values in
// that standard's order, as far as they have a stable X keysym.
struct KeyName {
  KeySym keysym;
  const char* text;
};
constexpr std::array<KeyName, 50> KEYS = {{
    {XK_grave, "`"},        {XK_backslash, "\\"},  {XK_bracketleft, "["},
    {XK_bracketright, "]"}, {XK_comma, ","},       {XK_0, "0"},
    {XK_1, "1"},            {XK_2, "2"},           {XK_3, "3"},
    {XK_4, "4"},            {XK_5, "5"},           {XK_6, "6"},
    {XK_7, "7"},            {XK_8, "8"},           {XK_9, "9"},
    {XK_equal, "="},        {XK_less, "IntlBackslash"},
    {XK_backslash, "IntlRo"}, {XK_yen, "IntlYen"},
    {XK_a, "A"}, {XK_b, "B"}, {XK_c, "C"}, {XK_d, "D"}, {XK_e, "E"},
    {XK_f, "F"}, {XK_g, "G"}, {XK_h, "H"}, {XK_i, "I"}, {XK_j, "J"},
    {XK_k, "K"}, {XK_l, "L"}, {XK_m, "M"}, {XK_n, "N"}, {XK_o, "O"},
    {XK_p, "P"}, {XK_q, "Q"}, {XK_r, "R"}, {XK_s, "S"}, {XK_t, "T"},
    {XK_u, "U"}, {XK_v, "V"}, {XK_w, "W"}, {XK_x, "X"}, {XK_y, "Y"},
    {XK_z, "Z"},
    {XK_minus, "-"}, {XK_period, "."}, {XK_apostrophe, "'"},
    {XK_semicolon, ";"}, {XK_slash, "/"},
}};

constexpr std::uint32_t KNOWN_MODS = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_SUPER;

unsigned x_modifiers(std::uint32_t mods) {
  unsigned x = 0;
  if (mods & MOD_ALT) x |= Mod1Mask;
  if (mods & MOD_CONTROL) x |= ControlMask;
  if (mods & MOD_SHIFT) x |= ShiftMask;
  if (mods & MOD_SUPER) x |= Mod4Mask;
  return x;
}

// The modifier bit Num Lock sits on (usually Mod2).
unsigned num_lock_mask(Display* dpy) {
  unsigned mask = XkbKeysymToModifiers(dpy, XK_Num_Lock);
  return mask ? mask : Mod2Mask;
}

// One grabbed combination. Shared with its release thread, which may
// outlive a press but never the registration's owner (joined there).
struct Grab {
  Shortcut shortcut;
  KeyCode keycode;
  unsigned mods;
  std::atomic<bool> held{false};
  std::thread release_watch;
  // Set by the server's release of the key; wakes the watch at once.
  std::mutex mutex;
  std::condition_variable wake;
  bool release_seen = false;
};

class X11GlobalShortcuts : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(App& app, ShortcutHandler handler)
      : app_(app), handler_(std::move(handler)) {
    GdkDisplay* gdisplay = gdk_display_get_default();
    if (gdisplay && GDK_IS_X11_DISPLAY(gdisplay)) {
      gdisplay_ = gdisplay;
      dpy_ = GDK_DISPLAY_XDISPLAY(gdisplay);
      display_name_ = DisplayString(dpy_);
      lock_masks_ = {0u, LockMask, num_lock_mask(dpy_),
                     LockMask | num_lock_mask(dpy_)};
      // Holding the keys must give one press: with detectable auto-repeat
      // the server sends no release between repeats, and the held flag
      // drops the repeated presses.
      Bool supported = False;
      XkbSetDetectableAutoRepeat(dpy_, True, &supported);
      detectable_repeat_ = supported;
      gdk_window_add_filter(nullptr, &X11GlobalShortcuts::filter, this);
    }
  }

  ~X11GlobalShortcuts() override {
    stopping_ = true;
    for (auto& g : grabs_) {
      g->wake.notify_all();
      if (g->release_watch.joinable()) g->release_watch.join();
      ungrab(*g);
    }
    if (dpy_) {
      gdk_window_remove_filter(nullptr, &X11GlobalShortcuts::filter, this);
      XFlush(dpy_);
    }
  }

  Result<> register_shortcut(const Shortcut& shortcut) override {
    const std::string name = shortcut_text(shortcut);
    if (!dpy_)
      return std::unexpected("cannot register " + name +
                             ": global shortcuts need an X11 display");
    if ((shortcut.modifiers & ~KNOWN_MODS) != 0 ||
        shortcut.key_code >= KEYS.size())
      return std::unexpected("cannot register " + name +
                             ": unsupported key combination");
    for (const auto& g : grabs_)
      if (g->shortcut.modifiers == shortcut.modifiers &&
          g->shortcut.key_code == shortcut.key_code)
        return std::unexpected("HotKey already registered: " + name);

    const KeyCode keycode =
        XKeysymToKeycode(dpy_, KEYS[shortcut.key_code].keysym);
    if (keycode == 0)
      return std::unexpected("cannot register " + name +
                             ": the keyboard has no such key");

    auto grab = std::make_unique<Grab>();
    grab->shortcut = shortcut;
    grab->keycode = keycode;
    grab->mods = x_modifiers(shortcut.modifiers);

    // Another client's grab of the same combination is refused with
    // BadAccess; the trap keeps GDK's fatal handler out of it. Every lock
    // variant is grabbed so that Caps Lock or Num Lock don't disable it.
    gdk_x11_display_error_trap_push(gdisplay_);
    const ::Window root = DefaultRootWindow(dpy_);
    for (unsigned lock : lock_masks_)
      XGrabKey(dpy_, keycode, grab->mods | lock, root, False, GrabModeAsync,
               GrabModeAsync);
    const int error = gdk_x11_display_error_trap_pop(gdisplay_);
    if (error != 0) {
      ungrab(*grab);
      if (error == BadAccess)
        return std::unexpected("HotKey already registered: " + name);
      return std::unexpected("cannot register " + name + ": X error " +
                             std::to_string(error));
    }
    grabs_.push_back(std::move(grab));
    registered_.push_back(shortcut);
    return {};
  }

  const std::vector<Shortcut>& registered() const override { return registered_; }

 private:
  void ungrab(const Grab& g) {
    gdk_x11_display_error_trap_push(gdisplay_);
    for (unsigned lock : lock_masks_)
      XUngrabKey(dpy_, g.keycode, g.mods | lock, DefaultRootWindow(dpy_));
    gdk_x11_display_error_trap_pop_ignored(gdisplay_);
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalShortcuts*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress && ev->type != KeyRelease)
      return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = ev->xkey;
    if (key.window != DefaultRootWindow(self->dpy_)) return GDK_FILTER_CONTINUE;
    const unsigned locks = self->lock_masks_[3];
    for (auto& g : self->grabs_) {
      if (key.keycode != g->keycode) continue;
      if (ev->type == KeyPress && (key.state & ~locks & 0xff) == g->mods)
        self->pressed(*g);
      // Without detectable auto-repeat the server sends a release before
      // every repeat, so only the polling can tell a real one.
      else if (ev->type == KeyRelease && self->detectable_repeat_)
        self->released(*g);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  void pressed(Grab& g) {
    if (g.held.exchange(true)) return;  // a repeat of a held key
    if (g.release_watch.joinable()) g.release_watch.join();
    g.held = true;  // the previous watch cleared it on its way out
    {
      std::lock_guard lock(g.mutex);
      g.release_seen = false;
    }
    handler_(app_, g.shortcut, ShortcutState::pressed);
    g.release_watch = std::thread(&X11GlobalShortcuts::watch_release, this,
                                  std::ref(g));
  }

  // A quick second press must not find the key still marked as held.
  void released(Grab& g) {
    {
      std::lock_guard lock(g.mutex);
      g.release_seen = true;
    }
    g.held = false;
    g.wake.notify_all();
  }

  // Runs on its own thread with its own connection: the main thread's
  // connection belongs to GDK.
  void watch_release(Grab& g) {
    Display* own = XOpenDisplay(display_name_.c_str());
    for (;;) {
      {
        std::unique_lock lock(g.mutex);
        if (g.wake.wait_for(lock, 50ms,
                            [&] { return g.release_seen || stopping_; }))
          break;
      }
      if (!own) break;
      char keys[32];
      XQueryKeymap(own, keys);
      if (!(keys[g.keycode / 8] & (1 << (g.keycode % 8)))) break;
    }
    if (own) XCloseDisplay(own);
    if (!stopping_) handler_(app_, g.shortcut, ShortcutState::released);
    g.held = false;
  }

  App& app_;
  ShortcutHandler handler_;
  GdkDisplay* gdisplay_ = nullptr;
  Display* dpy_ = nullptr;
  std::string display_name_;
  std::array<unsigned, 4> lock_masks_{};
  std::vector<std::unique_ptr<Grab>> grabs_;
  std::vector<Shortcut> registered_;
  std::atomic<bool> stopping_{false};
  bool detectable_repeat_ = false;
};

}  // namespace

std::string shortcut_text(const Shortcut& s) {
  std::string text;
  if (s.modifiers & MOD_CONTROL) text += "Ctrl+";
  if (s.modifiers & MOD_ALT) text += "Alt+";
  if (s.modifiers & MOD_SHIFT) text += "Shift+";
  if (s.modifiers & MOD_SUPER) text += "Super+";
  text += s.key_code < KEYS.size() ? KEYS[s.key_code].text
                                   : "key " + std::to_string(s.key_code);
  return text;
}

std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(
    App& app, ShortcutHandler handler) {
  return std::make_unique<X11GlobalShortcuts>(app, std::move(handler));
}

}  // namespace zorvin::platform::gtk

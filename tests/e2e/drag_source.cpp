// A small window in the top-left corner of the screen that can be dragged
// from, as a file manager or a browser would offer a drag:
//
//   drag_source file <path>   a file (text/uri-list with its file:// address)
//   drag_source link <url>    a link (text/uri-list, _NETSCAPE_URL and text)
//   drag_source text <text>   plain text only, as a text editor offers it
//
// Prints "ready" once it is on the screen, and "delivered <target>" each
// time a drop target takes the data.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

enum : guint { URI_LIST, NETSCAPE_URL, TEXT };

struct Offer {
  std::string uri;  // or the text
};

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint,
            gpointer p) {
  auto* offer = static_cast<Offer*>(p);
  switch (info) {
    case URI_LIST: {
      const char* uris[] = {offer->uri.c_str(), nullptr};
      gtk_selection_data_set_uris(data, const_cast<char**>(uris));
      break;
    }
    case NETSCAPE_URL:
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar*>(offer->uri.c_str()),
                             static_cast<gint>(offer->uri.size()));
      break;
    default:
      gtk_selection_data_set_text(data, offer->uri.c_str(), -1);
  }
  char* name = gdk_atom_name(gtk_selection_data_get_target(data));
  std::printf("delivered %s\n", name);
  std::fflush(stdout);
  g_free(name);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "file" && mode != "link" && mode != "text") {
    std::fprintf(stderr, "usage: drag_source file <path> | link <url> | text <text>\n");
    return 2;
  }
  gtk_init(nullptr, nullptr);
  Offer offer;
  if (mode != "file") {
    offer.uri = argv[2];
  } else {
    char* uri = g_filename_to_uri(argv[2], nullptr, nullptr);
    if (!uri) return 2;
    offer.uri = uri;
    g_free(uri);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 80, 80);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (mode != "text")
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, URI_LIST);
  if (mode == "text") {
    gtk_target_list_add_text_targets(targets, TEXT);
  } else if (mode == "link") {
    gtk_target_list_add(targets, gdk_atom_intern_static_string("_NETSCAPE_URL"), 0,
                        NETSCAPE_URL);
    gtk_target_list_add_text_targets(targets, TEXT);
  }
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK |
                                                 GDK_ACTION_MOVE));
  gtk_drag_source_set_target_list(area, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_get), &offer);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

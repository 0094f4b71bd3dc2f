// The reference of the big-note memory benchmark: a GtkTextView in a window holding the file
// named by the first argument, which prints "ready" once it has drawn and then waits for the
// typing the benchmark sends.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(argv[1], &text, &size, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1088, 870);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text,
                           static_cast<gint>(size));
  g_free(text);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           static bool once = false;
                           if (!once) {
                             once = true;
                             std::puts("ready");
                             std::fflush(stdout);
                           }
                           return FALSE;
                         }),
                         nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// The reference of the start-up benchmark: a bare GTK window with one label that prints
// "first frame" once the label is drawn, and ends.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1088, 870);
  GtkWidget* label = gtk_label_new("Notes");
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect_after(label, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           static bool once = false;
                           if (!once) {
                             once = true;
                             std::puts("first frame");
                             std::fflush(stdout);
                             g_idle_add([](gpointer) -> gboolean {
                               gtk_main_quit();
                               return G_SOURCE_REMOVE;
                             }, nullptr);
                           }
                           return FALSE;
                         }),
                         nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

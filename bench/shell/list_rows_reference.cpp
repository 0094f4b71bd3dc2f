// The reference of the note list's accessibility benchmark: a plain GtkListBox in a window, one
// label row per line of the file named by the first argument, each row named by its line as a
// list of notes would name it. The list's accessible id is "reference.list".
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  gchar* text = nullptr;
  if (!g_file_get_contents(argv[1], &text, nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_MULTIPLE);
  atk_object_set_accessible_id(gtk_widget_get_accessible(list), "reference.list");
  gchar** lines = g_strsplit(text, "\n", -1);
  g_free(text);
  for (gchar** line = lines; *line; ++line) {
    if (!**line) continue;
    GtkWidget* row = gtk_list_box_row_new();
    gtk_container_add(GTK_CONTAINER(row), gtk_label_new(*line));
    // A row names itself by nothing of its own: a list that a reader can read names its rows.
    atk_object_set_name(gtk_widget_get_accessible(row), *line);
    gtk_container_add(GTK_CONTAINER(list), row);
  }
  g_strfreev(lines);
  gtk_container_add(GTK_CONTAINER(scroller), list);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

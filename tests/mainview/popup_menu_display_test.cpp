// Popup menus shown for real over a plain window on the test's own X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <functional>

#include "mainview/popup_menu.hpp"
#include "support/main_loop.hpp"

namespace wren {
namespace {

MenuItem item(const char16_t* title, std::int32_t id) {
  MenuItem m;
  m.title = title;
  m.id = id;
  return m;
}

// A built menu item holds a single box, and the box holds the label and whatever stands beside it.
GtkWidget* child_box(GtkWidget* menu_item) { return gtk_bin_get_child(GTK_BIN(menu_item)); }

// The caller owns the list GTK returns but not the widgets in it, so only the list is freed. The
// returned pointers are valid as long as the container keeps its children.
std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

class PopupMenuDisplay : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display by returning false, where gtk_init would end the
  // whole test process.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 300, 200);
    gtk_widget_show_all(GTK_WIDGET(window));
    // Showing a window only asks the X server to map it. The loop runs until the window is
    // viewable, because the popup is placed from its origin and shown over it.
    ASSERT_TRUE(testing::loop_until([&] {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
      return w && gdk_window_is_viewable(w);
    }));
  }
  void TearDown() override { gtk_widget_destroy(GTK_WIDGET(window)); }

  // Runs `act` on the shown menu once it is up, from inside the popup's loop.
  std::int32_t pop(const std::vector<MenuItem>& items, std::function<void(GtkMenuShell*)> act) {
    struct Pending {
      std::function<void(GtkMenuShell*)> act;
      bool done = false;
      int ticks = 0;
    } pending{std::move(act)};
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          // The menu sits in a toplevel window of its own, so it is found by looking through all
          // toplevels for one whose child is a mapped menu. Ticks before the menu is up find
          // nothing and simply try again.
          GList* tops = gtk_window_list_toplevels();
          for (GList* l = tops; l; l = l->next) {
            GtkWidget* top = GTK_WIDGET(l->data);
            GtkWidget* child = GTK_IS_BIN(top) ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
            if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) {
              // Acted once already and still up: end it, so the test fails instead of hanging.
              if (p->done) {
                // About two seconds at 20 ms a tick. Past 100 ticks the menu is cancelled, and the
                // same limit then fails the EXPECT_LE after the popup returns.
                if (++p->ticks > 100) gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
              } else {
                p->act(GTK_MENU_SHELL(child));
                p->done = true;
              }
              break;
            }
          }
          g_list_free(tops);
          return G_SOURCE_CONTINUE;
        },
        &pending);
    // The popup takes its point in screen coordinates, so the window's origin is added to an
    // offset of 20 pixels.
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
    const std::int32_t chosen = popup_menu(window, items, ox + 20, oy + 20);
    EXPECT_TRUE(pending.done);
    EXPECT_LE(pending.ticks, 100) << "the menu stayed up";
    // The source points at `pending`, a local of this call, so it must be gone before the function
    // returns. The loop repeats until no source with that data is left.
    while (g_source_remove_by_user_data(&pending)) {
    }
    return chosen;
  }

  GtkWindow* window = nullptr;
};

TEST_F(PopupMenuDisplay, AChosenItemAnswersItsIdAfterTheMenuClosed) {
  // The second item is activated, and the answer has to be its id 2, not its index 1.
  const std::int32_t chosen = pop({item(u"One", 1), item(u"Two", 2)}, [](GtkMenuShell* shell) {
    const auto items = children(GTK_WIDGET(shell));
    gtk_menu_shell_activate_item(shell, items.at(1), TRUE);
  });
  EXPECT_EQ(chosen, 2);
}

TEST_F(PopupMenuDisplay, DismissedAndEmptyMenusAnswerZero) {
  EXPECT_EQ(pop({item(u"One", 1)}, [](GtkMenuShell* shell) { gtk_menu_shell_cancel(shell); }), 0);
  // An empty menu has no item to pick, so this case is dismissed by an Escape key press sent
  // through GTK's normal event handling.
  EXPECT_EQ(pop({}, [](GtkMenuShell* shell) {
              GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
              GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(shell));
              // Freeing the event releases its window, so the event needs a reference of its own;
              // without it the menu's window would lose one that it still counts on.
              key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
              key->key.keyval = GDK_KEY_Escape;
              // Key bindings match the hardware code, not the key value.
              GdkKeymapKey* keys = nullptr;
              gint n_keys = 0;
              if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                                    GDK_KEY_Escape, &keys, &n_keys) &&
                  n_keys > 0)
                key->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
              // The keymap allocated this array for the caller. It stays null if the lookup found
              // nothing, which g_free accepts.
              g_free(keys);
              // A real key press names the keyboard it came from, so the made-up event gets the
              // default seat's keyboard.
              gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                            gdk_display_get_default())));
              gtk_main_do_event(key);
              gdk_event_free(key);
            }),
            0);
}

TEST_F(PopupMenuDisplay, ItemsBecomeWidgets) {
  // The "&" and "_" are there to show that titles are taken literally: the label keeps both
  // characters and treats neither as a mnemonic mark.
  MenuItem greyed = item(u"Heading & co_op", 0);
  MenuItem chord = item(u"Copy", 3);
  chord.shortcut = u"Ctrl+C";
  chord.checked = true;
  MenuItem dot = item(u"Blue", 104);
  dot.swatch = 0xFF0A84FF;
  // Checked, swatch and children are all set at once to show that the submenu wins: the item gets
  // neither a check mark nor a swatch.
  MenuItem sub = item(u"More", 9);
  sub.enabled = false;
  sub.checked = true;
  sub.swatch = 0xFF000000;
  sub.children = {item(u"Inner", 5)};
  MenuItem line;
  line.separator = true;
  GtkWidget* menu = mainview_testing::build_popup({greyed, chord, line, dot, sub}, 14, 1);
  const auto widgets = children(menu);
  ASSERT_EQ(widgets.size(), 5u);

  // The item is greyed by its id 0 alone; its enabled flag was left at the default, as it was for
  // "Copy", which stays sensitive.
  EXPECT_FALSE(gtk_widget_get_sensitive(widgets[0]));
  const auto heading = children(child_box(widgets[0]));
  ASSERT_EQ(heading.size(), 1u);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(heading[0])), "Heading & co_op");
  EXPECT_FALSE(gtk_label_get_use_underline(GTK_LABEL(heading[0])));

  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(widgets[1]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widgets[1])));
  EXPECT_TRUE(gtk_widget_get_sensitive(widgets[1]));
  const auto copy = children(child_box(widgets[1]));
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(copy[1])), "Ctrl+C");
  EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(copy[1]), "accelerator"));

  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(widgets[2]));

  const auto blue = children(child_box(widgets[3]));
  // The swatch image comes first and the label second, whereas a shortcut stands after its label.
  ASSERT_EQ(blue.size(), 2u);
  ASSERT_TRUE(GTK_IS_IMAGE(blue[0]));

  EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(widgets[4]));
  EXPECT_FALSE(gtk_widget_get_sensitive(widgets[4]));
  EXPECT_NE(gtk_menu_item_get_submenu(GTK_MENU_ITEM(widgets[4])), nullptr);
  EXPECT_EQ(children(child_box(widgets[4])).size(), 1u);  // no swatch on a submenu item
  // The menu was never shown, and the test holds a reference to it. Destroying it takes its
  // widgets apart, and the unref then gives up that last hold.
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

}  // namespace
}  // namespace wren

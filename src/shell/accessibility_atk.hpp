// The ATK objects a screen reader walks under a window's canvas: the two lists with their rows,
// the shown note as a document text with its attachments. They keep nothing but their window
// id and their place (list kind, row index, attachment key); every answer is read from the
// accessibility model. Objects are made on first use and kept, so clients see stable paths.
#pragma once

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <vector>

namespace wrenshell {

// The objects under one canvas; the canvas's accessible owns one, tests make their own.
struct CanvasAccessibles;
CanvasAccessibles* canvas_accessibles_new(int window_id, AtkObject* parent);
void canvas_accessibles_free(CanvasAccessibles* peers);
// The sidebar (kind 0) and the notes list (1) while they are present, then the editor while a
// note is shown. Not referenced.
std::vector<AtkObject*> canvas_accessible_children(CanvasAccessibles& peers);
AtkObject* canvas_list_object(CanvasAccessibles& peers, int kind);
AtkObject* canvas_editor_object(CanvasAccessibles& peers);
// The object that holds the keyboard focus: the editor, a selected row of the focused notes
// list (or the list), else null for the canvas itself.
AtkObject* canvas_focused_object(CanvasAccessibles& peers);

// Tells clients what changed since the last call: children that came or went, rows selected or
// no longer, the object holding the focus. The window calls it after every frame.
void sync_canvas_accessibles(CanvasAccessibles& peers);
// The same for a window, when its canvas's objects exist.
void sync_window_accessibles(int window_id);

// Text events of the model reach the window's objects while they exist.
void register_canvas_accessibles(int window_id, CanvasAccessibles* peers);
void forget_canvas_accessibles(int window_id);

// The accessible type of the canvas host widget: a panel named after the program that lists
// the objects above before the host's own children.
GType canvas_host_accessible_get_type();

// The model's origin for a window: the host's top-left corner on the screen in logical pixels.
void register_accessibility_origin(int window_id);

}  // namespace wrenshell

// The record of one sheet on its way to the screen or on it, shared by the queue, the content
// builder and the value writer. Handlers, timers and hooks hold it weakly.
#pragma once

#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/forms/form_widgets.hpp"
#include "shell/forms/sheet.hpp"

struct _GtkWidget;

namespace wrenwinui {

// A widget held without keeping it alive: null once it is destroyed.
class WidgetRef {
 public:
  WidgetRef() = default;
  explicit WidgetRef(_GtkWidget* widget);
  WidgetRef(const WidgetRef&) = delete;
  WidgetRef& operator=(const WidgetRef&) = delete;
  ~WidgetRef();
  _GtkWidget* get() const { return widget_; }

 private:
  _GtkWidget* widget_ = nullptr;
};

struct Sheet;

// What the row controls report to: the sheet, as long as it lives. A control's handler may
// hold it over a nested loop (the colour dialog) in which the sheet closes and goes.
class SheetHost : public FormHost {
 public:
  void attach(const std::weak_ptr<Sheet>& sheet) { sheet_ = sheet; }
  wren::DialogValues& values() override;
  bool updating() const override;
  void set_updating(bool on) override;
  FieldBinding* binding(std::size_t row, std::int32_t choice) override;
  void field_changed(std::size_t row) override;
  void disclosure_toggled(std::size_t row) override;
  _GtkWindow* window() override;
  wren::FormColours colours() override;
  bool fixed_slider_digits() const override { return true; }

 private:
  std::weak_ptr<Sheet> sheet_;
  wren::DialogValues none_;
};

struct Sheet : std::enable_shared_from_this<Sheet> {
  wren::DialogSpec spec;
  wren::DialogValues values;
  SheetAnswer answer;
  std::vector<FieldBinding> controls;
  _GtkWidget* dialog = nullptr;
  std::shared_ptr<WidgetRef> owner;
  bool syncing = false;
  bool closing = false;
  std::vector<std::unique_ptr<WidgetRef>> disabled_windows;
  std::vector<std::unique_ptr<WidgetRef>> hidden_windows;
  unsigned tick_timer = 0;
  unsigned alt_timer = 0;
  bool alt_down = false;
  std::int32_t registry_id = 0;
  bool refreshing = false;
  std::string current_page;

  // The widgets of the content, remade by a relayout.
  std::shared_ptr<SheetHost> host = std::make_shared<SheetHost>();
  _GtkWidget* content = nullptr;
  _GtkWidget* scroller = nullptr;
  _GtkWidget* page_list = nullptr;
  std::vector<_GtkWidget*> pages;       // each held while off screen
  std::vector<std::int32_t> item_page;  // page list row → page, -1 for a caption
  std::vector<std::int32_t> page_item;
  std::int32_t shown_page = -1;
  ChoiceStores stores;
  _GtkWidget* buttons[3] = {};  // accepting, cancelling or closing, third
  // Text rows the user typed into since their box last took the focus.
  std::vector<std::size_t> edited;

  Sheet() = default;
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;
  ~Sheet();

  bool paged() const;
  void release_pages();
};

// Process-wide, main thread only.
std::deque<std::function<void()>>& sheet_queue();
std::shared_ptr<Sheet>& current_sheet();

// Runs `job` on a later turn of the main loop, after every job posted before it.
void post_job(std::function<void()> job);

// The content of a form sheet, with fresh bindings; the page shown is `current_page`, or the
// spec's start section, or the first.
_GtkWidget* build_content(Sheet& sheet);
// Writes the values into the controls, all but row `skip` (-1: none).
void push_values(Sheet& sheet, std::int64_t skip);
void show_page(Sheet& sheet, std::int32_t page);
// The dialog's focus moved to `focus`: a caption of the page list passes it on.
void focus_moved(Sheet& sheet, _GtkWidget* focus);

}  // namespace wrenwinui

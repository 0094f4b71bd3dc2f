// Small animated state objects of the detail pane and the list header: the stack of note panes
// that slide in and out, the hover look of the style buttons, the find bar's slide and the
// header's cross-fade between its title and its search field. Each owns a few properties of
// the view's animator; painters read presented values, hit tests targets. None draws.
//
// Completions of their transactions may run after the object is gone: they check a liveness
// token first. UI thread only; the animator must outlive them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "anim/animator.hpp"
#include "tamble/note_list.hpp"

namespace wren::tamble {

struct DetailPane {
  DetailPane(anim::Animator& animator, std::int32_t number, std::string note_id);
  const std::int32_t number;
  const std::string note_id;
  anim::Scalar position_y;  // "detail<n>.position.y"
  anim::Scalar opacity;     // "detail<n>.opacity"
};

class NoteSwap {
 public:
  static constexpr double kSeconds = 0.25;

  explicit NoteSwap(anim::Animator& animator);
  ~NoteSwap();
  NoteSwap(const NoteSwap&) = delete;
  NoteSwap& operator=(const NoteSwap&) = delete;

  // Slides the note in over the current top pane; null when that note is already on top.
  DetailPane* swap(const std::string& note_id, SelectionDirection direction, bool instant);
  // Removes every pane numbered below n.
  void prune(std::int32_t n);
  void clear();
  const std::vector<std::unique_ptr<DetailPane>>& panes() const { return panes_; }
  // The number the next swap gives its pane.
  std::int32_t next_number() const { return next_number_; }

  double slide_distance = 0;
  std::function<void(std::int32_t)> on_pane_removed;
  std::function<void(std::int32_t)> on_pane_settled;

 private:
  anim::Animator& animator_;
  std::vector<std::unique_ptr<DetailPane>> panes_;
  std::int32_t next_number_ = 1;
  std::shared_ptr<NoteSwap*> alive_ = std::make_shared<NoteSwap*>(this);
};

class DetailButtons {
 public:
  DetailButtons(anim::Animator& animator, std::int32_t count);
  void set_hover(std::int32_t index, bool on);
  std::int32_t hovered() const { return hovered_; }

  std::int32_t pressed = -1;
  std::vector<std::unique_ptr<anim::Scalar>> opacities;  // "button<i>.opacity"
  std::vector<std::unique_ptr<anim::Scalar>> scales;     // "button<i>.scale"

 private:
  anim::Animator& animator_;
  std::int32_t hovered_ = -1;
};

// How many 31-DIP rows fit in `length`, at most `count`; a negative length gives count.
std::int32_t list_row_at(std::int32_t count, double length);

class FindBarAnim {
 public:
  explicit FindBarAnim(anim::Animator& animator);
  ~FindBarAnim();
  FindBarAnim(const FindBarAnim&) = delete;
  FindBarAnim& operator=(const FindBarAnim&) = delete;

  void show();
  void hide();
  void hide_now();
  bool shown() const { return shown_; }
  bool hidden() const { return hidden_; }

  anim::Scalar content_top;  // "findbar.content.top"
  anim::Scalar alpha;        // "findbar.alphaValue"

 private:
  anim::Animator& animator_;
  bool shown_ = false;
  bool hidden_ = true;
  std::shared_ptr<FindBarAnim*> alive_ = std::make_shared<FindBarAnim*>(this);
};

class NotesHeaderState {
 public:
  explicit NotesHeaderState(anim::Animator& animator);
  ~NotesHeaderState();
  NotesHeaderState(const NotesHeaderState&) = delete;
  NotesHeaderState& operator=(const NotesHeaderState&) = delete;

  void show_search(bool animated);
  void hide_search(bool animated);
  void toggle_search();
  void set_search_text(std::u16string text, bool report);
  void clear_search();
  bool search_shown() const { return search_shown_; }
  const std::u16string& search_text() const { return search_text_; }

  anim::Scalar title_opacity;  // "header.title.opacity"
  anim::Scalar title_scale;    // "header.title.scale"
  anim::Scalar pill_opacity;   // "header.pill.opacity"
  anim::Scalar pill_scale;     // "header.pill.scale"
  std::u16string title = u"Notes";
  std::function<void()> on_search_shown;
  std::function<void(const std::u16string&)> on_search_changed;
  std::function<void()> on_search_cleared;

 private:
  struct Look {
    double pill_opacity, pill_scale, title_opacity, title_scale;
  };
  Look presented_look() const;
  void finish_all();
  void set_targets(bool search);
  void animate_from(const Look& from, bool search, double seconds);

  anim::Animator& animator_;
  bool search_shown_ = false;
  std::u16string search_text_;
  std::shared_ptr<NotesHeaderState*> alive_ = std::make_shared<NotesHeaderState*>(this);
};

}  // namespace wren::tamble

/*
 * Drives the movement of note panes, style buttons, the find bar and the list header by setting
 * targets on the animator's properties inside transactions. Plain fields record the new state at
 * once, while late work such as dropping old panes or marking the bar hidden waits for a
 * transaction's completion. A completion holds a weak reference to its object's token and does
 * nothing once that token is gone. Slides and cross-fades set their end values without animation
 * and add explicit animations over them, so a change that starts midway has to read the presented
 * look before it finishes the running animations.
 */
#include "tamble/detail_animations.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "anim/curve.hpp"

namespace wren::tamble {
namespace {


anim::TransactionOptions timed(double seconds, std::optional<std::int32_t> curve = {},
                               std::function<void()> completion = {}) {
  anim::TransactionOptions o;
  o.duration = seconds;
  o.curve = curve;
  o.completion = std::move(completion);
  return o;
}

// A completion that runs only while the object behind the token lives.
template <class T, class F>
std::function<void()> while_alive(const std::shared_ptr<T*>& token, F f) {
  // Capturing the shared token would keep it alive and defeat the check, so the lambda holds a
  // weak one. The token stores a pointer to the owner, hence the two dereferences.
  return [weak = std::weak_ptr<T*>(token), f = std::move(f)] {
    if (auto live = weak.lock()) f(**live);
  };
}

}  // namespace

// A pane starts at rest, offset 0 and opacity 1, so an instant swap has no values to set. The
// number in the property names keeps two panes of the same note apart while both exist.
DetailPane::DetailPane(anim::Animator& animator, std::int32_t n, std::string id)
    : number(n),
      note_id(std::move(id)),
      position_y(animator, "detail" + std::to_string(n) + ".position.y", 0),
      opacity(animator, "detail" + std::to_string(n) + ".opacity", 1) {}

// ---- NoteSwap ----

NoteSwap::NoteSwap(anim::Animator& animator) : animator_(animator) {}

// Expires the token before the panes are destroyed, so a completion that comes later finds no
// object to touch.
NoteSwap::~NoteSwap() { alive_.reset(); }

// With a slide distance of 100 and direction up, the old pane moves from 0 to 100 while the new
// one comes from -100 to 0; the other direction mirrors both. The old pane stays in panes_ until
// the new one has settled.
DetailPane* NoteSwap::swap(const std::string& note_id, SelectionDirection direction, bool instant) {
  if (!panes_.empty() && panes_.back()->note_id == note_id) return nullptr;
  DetailPane* old = panes_.empty() ? nullptr : panes_.back().get();
  const std::int32_t n = next_number_++;
  panes_.push_back(std::make_unique<DetailPane>(animator_, n, note_id));
  DetailPane* pane = panes_.back().get();
  if (instant) {
    prune(n);
    if (on_pane_settled) on_pane_settled(n);
    return pane;
  }
  const bool up = direction == SelectionDirection::up;
  const double d = slide_distance;
  // The completion carries this pane's own number. If swap 3 starts before swap 2 has ended, the
  // completion of 2 removes the panes below 2 and leaves 2 and 3 in place.
  animator_.begin_transaction(timed(kSeconds, {}, while_alive(alive_, [n](NoteSwap& self) {
                                      self.prune(n);
                                      if (self.on_pane_settled) self.on_pane_settled(n);
                                    })));
  if (old) {
    const double from = old->position_y.target[0];
    const double to = up ? d : -d;
    // The end values go in without animation, so that the two explicit animations below carry the
    // movement and the pane rests at these values afterwards.
    animator_.begin_transaction(anim::no_animation());
    old->position_y.set(to);
    old->opacity.set(0.0);
    animator_.commit_transaction();
    old->position_y.animate("hide_note_animation_group.position.y", from, to, kSeconds, anim::kCurveEaseInOut);
    old->opacity.animate("hide_note_animation_group.opacity", 1.0, 0.0, kSeconds, anim::kCurveLinear);
  }
  pane->position_y.animate("show_note_animation_group.position.y", up ? -d : d, 0.0, kSeconds,
                           anim::kCurveEaseInOut);
  pane->opacity.animate("show_note_animation_group.opacity", 0.0, 1.0, kSeconds, anim::kCurveLinear);
  animator_.commit_transaction();
  return pane;
}

// The callbacks run after panes_ has its final content and from a local list of numbers, so a
// listener may read panes() or call prune() again without disturbing the loop.
void NoteSwap::prune(std::int32_t n) {
  std::vector<std::int32_t> removed;
  std::vector<std::unique_ptr<DetailPane>> kept;
  for (auto& pane : panes_) {
    if (pane->number < n)
      removed.push_back(pane->number);
    else
      kept.push_back(std::move(pane));
  }
  panes_ = std::move(kept);  // the removed panes go here
  for (std::int32_t number : removed)
    if (on_pane_removed) on_pane_removed(number);
}

// next_number_ is not reset: a completion still pending from before the call holds a lower number
// than any later pane and cannot prune it.
void NoteSwap::clear() {
  std::vector<std::int32_t> removed;
  for (auto& pane : panes_) removed.push_back(pane->number);
  panes_.clear();
  for (std::int32_t number : removed)
    if (on_pane_removed) on_pane_removed(number);
}

// ---- DetailButtons ----

DetailButtons::DetailButtons(anim::Animator& animator, std::int32_t count) : animator_(animator) {
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string base = "button" + std::to_string(i);
    opacities.push_back(std::make_unique<anim::Scalar>(animator, base + ".opacity", 0.5));
    scales.push_back(std::make_unique<anim::Scalar>(animator, base + ".scale", 1));
  }
}

// Leaving a button clears hovered_ if it still names that button. When the pointer enters 3 before
// the leave of 2 arrives, 3 stays hovered. An index out of range is ignored.
void DetailButtons::set_hover(std::int32_t index, bool on) {
  if (index < 0 || index >= static_cast<std::int32_t>(opacities.size())) return;
  if (on)
    hovered_ = index;
  else if (hovered_ == index)
    hovered_ = -1;
  animator_.begin_transaction(timed(0.25));
  opacities[index]->set(on ? 1.0 : 0.5);
  scales[index]->set(on ? 1.2 : 1.0);
  animator_.commit_transaction();
}

std::int32_t list_row_at(std::int32_t count, double length) {
  if (length < 0) return count;
  // The added 1 lets the last row fit with 30: a length of 92 gives 93 / 31 = 3 rows, 91 gives 2.
  // NaN falls through to 0, and comparing as double before the cast keeps a huge length from
  // overflowing.
  const double rows = std::floor((length + 1) / 31);
  if (!(rows > 0)) return 0;
  return rows >= count ? count : static_cast<std::int32_t>(rows);
}

// ---- FindBarAnim ----

FindBarAnim::FindBarAnim(anim::Animator& animator)
    : content_top(animator, "findbar.content.top", 0),
      alpha(animator, "findbar.alphaValue", 0),
      animator_(animator) {}

FindBarAnim::~FindBarAnim() { alive_.reset(); }

void FindBarAnim::show() {
  shown_ = true;
  // During a fade-out hidden_ is still false but the alpha target is 0, so the call goes on and
  // brings the bar back.
  if (!hidden_ && alpha.target[0] >= 1) return;
  hidden_ = false;
  animator_.begin_transaction(timed(0.2, anim::kCurveDefault));
  content_top.set(44.0);
  alpha.set(1.0);
  animator_.commit_transaction();
}

void FindBarAnim::hide() {
  if (hidden_) return;
  shown_ = false;
  // hidden_ turns true when the slide ends, not at the call. A show() in between sets shown_
  // again, and this completion then leaves the bar alone.
  animator_.begin_transaction(timed(0.2, anim::kCurveDefault, while_alive(alive_, [](FindBarAnim& self) {
                                      if (!self.shown_) self.hidden_ = true;
                                    })));
  content_top.set(0.0);
  alpha.set(0.0);
  animator_.commit_transaction();
}

void FindBarAnim::hide_now() {
  shown_ = false;
  hidden_ = true;
  animator_.begin_transaction(anim::no_animation());
  content_top.set(0.0);
  alpha.set(0.0);
  animator_.commit_transaction();
}

// ---- NotesHeaderState ----

NotesHeaderState::NotesHeaderState(anim::Animator& animator)
    : title_opacity(animator, "header.title.opacity", 1),
      title_scale(animator, "header.title.scale", 1),
      pill_opacity(animator, "header.pill.opacity", 0),
      pill_scale(animator, "header.pill.scale", 0.3),
      animator_(animator) {}

NotesHeaderState::~NotesHeaderState() { alive_.reset(); }

// The values follow the declaration order of Look, pill before title; swapping two of them would
// still compile.
NotesHeaderState::Look NotesHeaderState::presented_look() const {
  return {pill_opacity.presented[0], pill_scale.presented[0], title_opacity.presented[0],
          title_scale.presented[0]};
}

void NotesHeaderState::finish_all() {
  pill_opacity.finish();
  pill_scale.finish();
  title_opacity.finish();
  title_scale.finish();
}

void NotesHeaderState::set_targets(bool search) {
  animator_.begin_transaction(anim::no_animation());
  pill_opacity.set(search ? 1.0 : 0.0);
  pill_scale.set(search ? 1.0 : 0.3);
  title_opacity.set(search ? 0.0 : 1.0);
  title_scale.set(search ? 0.3 : 1.0);
  animator_.commit_transaction();
}

void NotesHeaderState::animate_from(const Look& from, bool search, double seconds) {
  set_targets(search);
  pill_opacity.animate("opacity", from.pill_opacity, search ? 1.0 : 0.0, seconds, anim::kCurvePill);
  pill_scale.animate("transform", from.pill_scale, search ? 1.0 : 0.3, seconds, anim::kCurvePill);
  title_opacity.animate("opacity", from.title_opacity, search ? 0.0 : 1.0, seconds, anim::kCurveTitle);
  title_scale.animate("transform", from.title_scale, search ? 0.3 : 1.0, seconds, anim::kCurveTitle);
}

void NotesHeaderState::show_search(bool animated) {
  if (search_shown_) return;
  search_shown_ = true;
  set_search_text(u"", false);
  if (on_search_shown) on_search_shown();
  if (!animated) {
    finish_all();
    set_targets(true);
    return;
  }
  const Look from = presented_look();
  finish_all();
  // The time shrinks with the distance left: a pill at opacity 0 takes 0.4 s, one at 0.75 takes
  // 0.1 s, and the floor is 0.04 s.
  const double seconds = std::max(1 - from.pill_opacity, 0.1) * 0.4;
  animator_.begin_transaction({});
  animate_from(from, true, seconds);
  animator_.commit_transaction();
}

void NotesHeaderState::hide_search(bool animated) {
  if (!search_shown_) return;
  if (!animated) {
    finish_all();
    set_targets(false);
    search_shown_ = false;
    clear_search();
    return;
  }
  // The look is read before finish_all() ends the running animations, or the fade would jump.
  // search_shown_ stays true until the completion, which keeps the field painted while it fades.
  const Look from = presented_look();
  const double seconds = std::max(from.pill_opacity, 0.1) * 0.4;
  finish_all();
  clear_search();
  anim::TransactionOptions o;
  o.completion = while_alive(alive_, [](NotesHeaderState& self) {
    anim::Values end{};
    // A pill that is heading back to 1, by a running animation or by its target, means the search
    // was brought back meanwhile, so the field stays shown.
    const bool back_to_one = (self.pill_opacity.animation_values("opacity", end) && end[0] == 1) ||
                             self.pill_opacity.target[0] == 1;
    if (back_to_one) return;
    self.search_shown_ = false;
    self.finish_all();
  });
  animator_.begin_transaction(std::move(o));
  animate_from(from, false, seconds);
  animator_.commit_transaction();
}

void NotesHeaderState::toggle_search() {
  if (search_shown_)
    hide_search(true);
  else
    show_search(true);
}

void NotesHeaderState::set_search_text(std::u16string text, bool report) {
  // Equal text returns early, so listeners hear about real changes only.
  if (text == search_text_) return;
  search_text_ = std::move(text);
  if (report && on_search_changed) on_search_changed(search_text_);
}

void NotesHeaderState::clear_search() {
  set_search_text(u"", false);
  if (on_search_cleared) on_search_cleared();
}

}  // namespace wren::tamble

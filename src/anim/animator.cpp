/*
 * Moves the numbers a view paints toward their targets over time and runs callbacks on the same
 * clock. A new target becomes an animation that starts at the value shown now; it gets its start
 * time at once, or when the outermost open transaction commits. Each frame step samples the
 * animating properties into their presented values, drops what has ended and settles the
 * transactions waiting on it, whose completions arrive through the timer list. The changes since
 * the last take_dirty are kept by property where possible, so a caller must read
 * changed_properties before take_dirty clears them.
 */
#include "anim/animator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "anim/curve.hpp"

namespace wren::anim {
namespace {

constexpr double kDefaultDuration = 0.25;
// Bounds one call even when callbacks keep posting: a timer posted from a callback is due at once,
// so an unbounded loop might not return.
constexpr int kMaxTimersPerRun = 256;

// A double already rounded to a whole number, as nanoseconds, saturating at the 64-bit
// range (the bounds are tested as doubles: the conversion itself must not overflow).
Nanos saturate(double whole) {
  // NaN fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(whole)) return 0;
  // The bound is 2^63, one above the largest Nanos, which a double cannot hold exactly; hence >=
  // and not >.
  if (whole >= 9.2233720368547758e18) return std::numeric_limits<Nanos>::max();
  if (whole <= -9.2233720368547758e18) return std::numeric_limits<Nanos>::min();
  return static_cast<Nanos>(whole);
}

Nanos add_saturating(Nanos a, Nanos b) {
  Nanos sum;
  // Addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which end was passed.
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<Nanos>::max() : std::numeric_limits<Nanos>::min();
  return sum;
}

// t − start, saturating: the clock may be anything the owner gives.
Nanos elapsed_since(Nanos t, Nanos start) {
  Nanos elapsed;
  if (__builtin_sub_overflow(t, start, &elapsed))
    return t > start ? std::numeric_limits<Nanos>::max() : std::numeric_limits<Nanos>::min();
  return elapsed;
}

bool same(double a, double b) { return a == b; }  // NaN on either side is a change

// Interpolates the first `count` components at eased progress e. In the premultiplied case colours
// are weighted by alpha and divided by the mixed alpha: from opaque red (1,0,0,1) to transparent
// blue (0,0,1,0) at e = 0.5 gives alpha 0.5 and red (0 + 0.5) / 0.5 = 1 with blue 0, so red fades
// out without turning purple.
void mix(const Anim& anim, const Values& end, double e, std::int32_t count, bool premultiplied,
         Values& out) {
  const Values& from = anim.from;
  if (premultiplied && count == 4) {
    const double a = from[3] + (end[3] - from[3]) * e;
    for (int i = 0; i < 3; ++i) {
      // Near zero alpha the division would blow up, so the end colour is taken as it is.
      if (a > 1e-9) {
        const double f = from[3] * from[i];
        out[i] = (f + (end[3] * end[i] - f) * e) / a;
      } else {
        out[i] = end[i];
      }
    }
    out[3] = a;
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) out[i] = from[i] + (end[i] - from[i]) * e;
}

// Removes the matching elements and returns them, both groups in their old order. Callers settle
// the returned animations only after the list is already consistent.
template <typename T, typename Pred>
std::vector<T> take_if(std::vector<T>& list, Pred pred) {
  std::vector<T> taken;
  auto kept = std::stable_partition(list.begin(), list.end(), [&](const T& x) { return !pred(x); });
  taken.assign(std::make_move_iterator(kept), std::make_move_iterator(list.end()));
  list.erase(kept, list.end());
  return taken;
}

}  // namespace

Nanos duration_nanos(double seconds) {
  const double ns = seconds * 1e9 + 0.5;
  return saturate(std::isnan(ns) ? ns : std::trunc(ns));
}

// Interpolates linearly between table points: 45 pixels lies halfway from 30 to 60 and gives
// 0.0633 + 0.0501 × 15 / 30 = 0.08835 s. Below 30 the line runs to zero, and above 400 the time
// stays at 0.35 s.
double duration_for_distance(double distance) {
  struct Point {
    double distance, seconds;
  };
  static constexpr Point kTable[] = {{30, 0.0633},  {60, 0.1134},  {90, 0.1549},
                                     {150, 0.2211}, {156, 0.2269}, {216, 0.2777},
                                     {300, 0.3346}, {400, 0.35}};
  const double d = std::fabs(distance);
  // Written as a negation so that NaN returns here too.
  if (!(d > 0)) return 0;
  if (d <= 30) return d * 0.0633 / 30;
  if (d > 400) return 0.35;
  for (std::size_t i = 1; i < std::size(kTable); ++i) {
    if (kTable[i].distance >= d) {
      const Point& p = kTable[i - 1];
      const Point& q = kTable[i];
      return p.seconds + (q.seconds - p.seconds) * (d - p.distance) / (q.distance - p.distance);
    }
  }
  return 0.35;
}

// ---- Property ----

Property::Property(Animator& animator, std::string name, std::int32_t count, bool premultiplied,
                   const Values& initial)
    : owner(animator),
      name(std::move(name)),
      count(std::clamp(count, 1, 4)),
      premultiplied(premultiplied) {
  // `this->count` is the clamped member; the parameter of the same name may be out of range and
  // would overrun the arrays. Components past the count stay 0 in both arrays, so comparing all
  // four elsewhere finds no change in them.
  for (std::int32_t i = 0; i < this->count; ++i) target[i] = presented[i] = initial[i];
}

Property::~Property() { owner.detach(*this); }

void Property::set(const Values& values) { owner.set_target(*this, values); }

void Property::animate(std::string key, const Values& from, const std::optional<Values>& to,
                       double seconds, std::int32_t curve_id) {
  if (!(seconds > 0)) return;
  auto anim = std::make_shared<Anim>();
  anim->key = std::move(key);
  anim->from = from;
  if (to) {
    anim->to = *to;
    anim->has_end = true;
  }
  // A tiny positive time can truncate to 0 ns; at least 1 keeps the division by the duration in
  // sample valid.
  anim->duration = std::max<Nanos>(1, duration_nanos(seconds));
  anim->curve = curve_id;
  owner.add_animation(*this, std::move(anim));
}

// Every running animation overwrites the result of the one before it, so the newest one that has
// not ended decides the value, and with none left the target remains. An animation still waiting
// for its start is sampled at progress 0.
void Property::sample(Nanos t, bool premul, Values& out) const {
  out = target;
  for (const auto& anim : animations) {
    double progress = 0;
    if (anim->start >= 0) {
      const Nanos elapsed = elapsed_since(t, anim->start);
      if (elapsed >= anim->duration) continue;
      // A t earlier than the start gives a negative elapsed time, which the clamp turns into
      // progress 0.
      progress = std::clamp(static_cast<double>(elapsed) / static_cast<double>(anim->duration),
                            0.0, 1.0);
    }
    const double e = curve(anim->curve).ease(progress);
    mix(*anim, anim->has_end ? anim->to : target, e, count, premul, out);
  }
}

bool Property::animation_values(std::string_view key, Values& out) const {
  for (const auto& anim : animations) {
    if (anim->has_end && anim->key == key) {
      out = anim->to;
      return true;
    }
  }
  return false;
}

void Property::finish() {
  // The property stays in the animator's animating_ list until the next frame step finds its list
  // empty, so busy() remains true until then.
  auto ended = std::exchange(animations, {});
  for (const auto& anim : ended) owner.animation_ended(anim);
  owner.show_target(*this);
}

void Property::cancel(std::string_view key) {
  auto ended = take_if(animations, [&](const std::shared_ptr<Anim>& a) { return a->key == key; });
  for (const auto& anim : ended) owner.animation_ended(anim);
  // If other animations remain, the next frame step works out the new presented value.
  if (animations.empty()) owner.show_target(*this);
}

Scalar::Scalar(Animator& animator, std::string name, double initial)
    : Property(animator, std::move(name), 1, false, Values{initial, 0, 0, 0}) {}

void Scalar::animate(std::string key, double from, std::optional<double> to, double seconds,
                     std::int32_t curve_id) {
  std::optional<Values> end;
  if (to) end = Values{*to, 0, 0, 0};
  Property::animate(std::move(key), Values{from, 0, 0, 0}, end, seconds, curve_id);
}

// Samples at the animator's current time, so the result can be ahead of `presented`, which moves
// only with frame steps while animating.
double Scalar::value_now() const {
  Values v;
  sample(owner.now(), false, v);
  return v[0];
}

Color::Color(Animator& animator, std::string name, double r, double g, double b, double a)
    : Property(animator, std::move(name), 4, true, Values{r, g, b, a}) {}

// ---- Animator ----

Animator::Animator(std::function<Nanos()> clock) : clock_(std::move(clock)) {}

Animator::~Animator() {
  shutting_down_ = true;
  {
    // Destroying a callback can run destructors of its captures that call back to cancel timers.
    // Moving the lists into locals first means such calls search the emptied members, not a vector
    // in the middle of being cleared.
    auto timers = std::move(timers_);
    auto callbacks = std::move(frame_callbacks_);
    timers.clear();
    callbacks.clear();
  }
  // add_frame_callback does not test shutting_down_, so a destructor run above may have added an
  // entry again.
  timers_.clear();
  frame_callbacks_.clear();
  transactions_.clear();
  animating_.clear();
  clock_ = nullptr;
}

Nanos Animator::now() const { return pinned_ >= 0 ? pinned_ : clock_(); }

void Animator::begin_transaction(TransactionOptions options) {
  auto tx = std::make_shared<Transaction>();
  tx->options = std::move(options);
  transactions_.push_back(std::move(tx));
}

void Animator::commit_transaction() {
  if (transactions_.empty()) return;
  std::shared_ptr<Transaction> tx = std::move(transactions_.back());
  transactions_.pop_back();
  tx->committed = true;
  if (transactions_.empty()) {
    const Nanos t = now();
    // One reading of the clock serves all of them, so animations made inside the same outermost
    // transaction start together.
    for (const auto& anim : tx->pending)
      if (anim->start == -1) anim->start = t;
  } else {
    // An inner commit starts nothing; its animations wait on for the enclosing transaction.
    auto& outer = transactions_.back()->pending;
    outer.insert(outer.end(), tx->pending.begin(), tx->pending.end());
  }
  // A pending animation owns its transactions and they own it through this list; clearing it
  // breaks the cycle.
  tx->pending.clear();
  // With no animation left to wait for, the completion is posted here; otherwise animation_ended
  // posts it when the count reaches 0. The flag keeps it to one posting.
  if (tx->running == 0 && !tx->completion_posted) {
    tx->completion_posted = true;
    if (tx->options.completion) post(tx->options.completion);
  }
}

std::uint64_t Animator::schedule(Nanos deadline, std::function<void()> callback) {
  if (shutting_down_) return 0;  // the callback is destroyed with the argument
  const std::uint64_t id = next_timer_id_++;
  timers_.push_back(Timer{id, deadline, std::move(callback)});
  return id;
}

std::uint64_t Animator::after(double seconds, std::function<void()> callback) {
  if (shutting_down_) return 0;
  const double ns = seconds * 1e9;
  return schedule(add_saturating(now(), saturate(std::isnan(ns) ? ns : std::round(ns))),
                  std::move(callback));
}

std::uint64_t Animator::post(std::function<void()> callback) {
  if (shutting_down_) return 0;
  // Inside a timer callback now() is that timer's deadline, so the new timer is already due and
  // can run within the same run_timers call.
  return schedule(now(), std::move(callback));
}

void Animator::cancel_timer(std::uint64_t& id) {
  if (id == 0) return;
  std::erase_if(timers_, [&](const Timer& t) { return t.id == id; });
  // Zero is never given out as an id, so cancelling again through the same variable does nothing.
  id = 0;
}

std::uint64_t Animator::add_frame_callback(std::function<bool(Nanos)> callback) {
  const std::uint64_t id = next_frame_callback_id_++;
  frame_callbacks_.push_back(FrameCallback{id, std::move(callback)});
  changed_unnamed();
  return id;
}

void Animator::remove_frame_callback(std::uint64_t& id) {
  if (id == 0) return;
  std::erase_if(frame_callbacks_, [&](const FrameCallback& f) { return f.id == id; });
  id = 0;
}

bool Animator::run_timers() {
  bool took = false;
  for (int pass = 0; pass < kMaxTimersPerRun; ++pass) {
    // The clock is read again on each pass, so timers that fall due while earlier callbacks run
    // are taken too.
    const Nanos t = clock_();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->deadline > t) continue;
      if (due == timers_.end() || it->deadline < due->deadline ||
          (it->deadline == due->deadline && it->id < due->id))
        due = it;
    }
    if (due == timers_.end()) break;
    took = true;
    const Nanos deadline = due->deadline;
    // The callback is moved out and its entry erased before the call, because the callback may add
    // or cancel timers and so invalidate `due`.
    std::function<void()> callback = std::move(due->callback);
    timers_.erase(due);
    if (!callback) continue;
    struct Pin {
      Nanos& pinned;
      Nanos saved;
      ~Pin() { pinned = saved; }
    } pin{pinned_, pinned_};
    // The callback sees its deadline as the time, not the later moment it runs. A timer due at 100
    // ns but run at 130 that asks for another 50 ns later gets 150, so repeated timers do not
    // drift. Pin restores the former value on return, on an exception and after nested runs.
    pinned_ = deadline;
    callback();
  }
  return took;
}

void Animator::run_frame_callbacks(Nanos t) {
  if (!frame_callbacks_.empty()) {
    // Callbacks may add or remove entries while this runs. One added now waits for the next frame,
    // and one removed during the pass is still called in it.
    const std::vector<FrameCallback> pass = frame_callbacks_;
    for (const FrameCallback& f : pass) {
      if (f.callback && f.callback(t)) continue;
      std::uint64_t id = f.id;
      remove_frame_callback(id);
    }
    changed_unnamed();
  }
  if (animating_.empty()) return;
  // The loop erases from animating_, so it walks a copy.
  step_properties_.assign(animating_.begin(), animating_.end());
  step_ended_.clear();
  for (Property* property : step_properties_) {
    auto& list = property->animations;
    auto kept = std::stable_partition(list.begin(), list.end(), [&](const auto& a) {
      return !(a->start >= 0 && elapsed_since(t, a->start) >= a->duration);
    });
    std::move(kept, list.end(), std::back_inserter(step_ended_));
    list.erase(kept, list.end());
    Values v;
    // The ended animations are already out of the list, so when none is left this yields exactly
    // the target.
    property->sample(t, property->premultiplied, v);
    for (int i = 0; i < 4; ++i) {
      if (!same(v[i], property->presented[i])) {
        property->presented[i] = v[i];
        changed(*property);
      }
    }
    if (list.empty()) std::erase(animating_, property);
  }
  step_properties_.clear();
  // Transactions are settled only after every property has stepped.
  for (const auto& anim : step_ended_) animation_ended(anim);
  step_ended_.clear();
}

bool Animator::take_dirty() {
  changed_.clear();
  changes_named_ = true;
  return std::exchange(dirty_, false);
}

void Animator::changed(const Property& property) {
  dirty_ = true;
  if (!changes_named_ || std::find(changed_.begin(), changed_.end(), &property) != changed_.end())
    return;
  // Many at once change most of the window: naming them buys nothing.
  if (changed_.size() >= 64) return changed_unnamed();
  changed_.push_back(&property);
}

// Falls back to "something changed, unknown what": changed_properties then returns null until the
// next take_dirty.
void Animator::changed_unnamed() {
  dirty_ = true;
  changes_named_ = false;
  changed_.clear();
}

bool Animator::busy() const {
  return !animating_.empty() || !frame_callbacks_.empty() || !timers_.empty();
}

void Animator::set_target(Property& property, const Values& values) {
  bool equal = true;
  // The comparison is with the target, not the presented value, so setting the same target again
  // in mid-run leaves the animation undisturbed.
  for (std::int32_t i = 0; i < property.count; ++i)
    if (!same(values[i], property.target[i])) equal = false;
  if (equal) return;

  Values from;
  // Must come before the target is overwritten, since sampling reads it. A move from 0 to 1
  // interrupted at 0.4 thus continues from 0.4 without a jump.
  property.sample(now(), false, from);
  for (std::int32_t i = 0; i < property.count; ++i) property.target[i] = values[i];

  double seconds = kDefaultDuration;
  std::int32_t curve_id = 0;
  bool disabled = false;
  bool have_duration = false, have_curve = false, have_switch = false;
  // Each option is looked up on its own from the innermost transaction outward: if the inner one
  // sets only a curve and the outer one 0.5 s, both apply.
  for (auto it = transactions_.rbegin(); it != transactions_.rend(); ++it) {
    const TransactionOptions& o = (*it)->options;
    if (!have_duration && o.duration) seconds = *o.duration, have_duration = true;
    if (!have_curve && o.curve) curve_id = *o.curve, have_curve = true;
    if (!have_switch && o.disable_animation) disabled = *o.disable_animation, have_switch = true;
  }
  if (!disabled && seconds > 0) {
    auto anim = std::make_shared<Anim>();
    // Sharing the property's name as key makes a new implicit animation replace the previous one.
    anim->key = property.name;
    anim->from = from;
    anim->duration = std::max<Nanos>(1, duration_nanos(seconds));
    anim->curve = curve_id;
    add_animation(property, std::move(anim));
  }
  // Without a new animation the target shows at once, unless others still run; those without an
  // explicit end now head for the new target.
  if (property.animations.empty()) show_target(property);
}

void Animator::add_animation(Property& property, std::shared_ptr<Anim> anim) {
  auto replaced = take_if(property.animations,
                          [&](const std::shared_ptr<Anim>& a) { return a->key == anim->key; });
  for (const auto& old : replaced) animation_ended(old);
  if (transactions_.empty()) {
    anim->start = now();
  } else {
    // Every open transaction counts the animation, so an outer completion also waits for
    // animations made in inner ones. Only the innermost lists it as pending, and commits pass it
    // outward.
    for (const auto& tx : transactions_) {
      ++tx->running;
      anim->owners.push_back(tx);
    }
    transactions_.back()->pending.push_back(anim);
  }
  property.animations.push_back(std::move(anim));
  if (std::find(animating_.begin(), animating_.end(), &property) == animating_.end())
    animating_.push_back(&property);
  changed(property);
}

void Animator::animation_ended(const std::shared_ptr<Anim>& anim) {
  for (const auto& tx : anim->owners) {
    --tx->running;
    // An open transaction may still gain animations, so reaching 0 before the commit posts
    // nothing; commit_transaction tests the count itself.
    if (tx->running == 0 && tx->committed && !tx->completion_posted) {
      tx->completion_posted = true;
      if (tx->options.completion) post(tx->options.completion);
    }
  }
  // Dropping the owners releases the transactions and makes a second call for the same animation
  // harmless to their counts.
  anim->owners.clear();
}

void Animator::detach(Property& property) {
  // changed_ holds plain pointers, so the list is given up rather than left naming a destroyed
  // property.
  if (std::find(changed_.begin(), changed_.end(), &property) != changed_.end()) changed_unnamed();
  std::erase(animating_, &property);
  auto ended = std::exchange(property.animations, {});
  for (const auto& anim : ended) animation_ended(anim);
}

void Animator::show_target(Property& property) {
  for (int i = 0; i < 4; ++i) {
    if (!same(property.target[i], property.presented[i])) {
      property.presented[i] = property.target[i];
      changed(property);
    }
  }
}

}  // namespace wren::anim

// The animation engine of one main view: animatable properties that move their presented
// values toward a target along a timing curve, transactions that group such changes, and
// one-shot timers and per-frame callbacks on the same clock.
//
// It has no thread and no loop: its owner calls it on the UI thread, once per frame
// run_timers, run_frame_callbacks(t), run_timers, take_dirty, and repaints on true. Nothing
// here draws or locks. Callbacks may call back into the animator: the frame step works on
// copies of its lists and a timer is removed before it runs. Completions of transactions are
// always posted as timers, never run inside the call that ended the last animation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wren::anim {

using Nanos = std::int64_t;
using Values = std::array<double, 4>;

// Seconds to nanoseconds for durations: truncates seconds × 1e9 + 0.5, saturating beyond the
// 64-bit range; 0 for NaN.
Nanos duration_nanos(double seconds);

// The duration in seconds of a movement by `distance` pixels (either sign); 0 for NaN.
double duration_for_distance(double distance);

struct TransactionOptions {
  std::optional<double> duration;  // seconds
  std::optional<std::int32_t> curve;
  std::optional<bool> disable_animation;
  std::function<void()> completion;  // may be empty
};

// Options under which changes take their targets at once.
inline TransactionOptions no_animation() {
  TransactionOptions o;
  o.disable_animation = true;
  return o;
}

struct Anim;

struct Transaction {
  TransactionOptions options;
  std::int32_t running = 0;  // animations added while open that have not ended
  bool committed = false;
  bool completion_posted = false;
  std::vector<std::shared_ptr<Anim>> pending;  // still waiting for a start time
};

struct Anim {
  std::string key;
  Values from{};
  Values to{};
  bool has_end = false;  // false: runs toward the property's target as it is when sampled
  Nanos duration = 1;    // always > 0
  std::int32_t curve = 0;
  Nanos start = -1;  // −1 until its transaction commits
  std::vector<std::shared_ptr<Transaction>> owners;
};

struct Timer {
  std::uint64_t id = 0;
  Nanos deadline = 0;
  std::function<void()> callback;
};

struct FrameCallback {
  std::uint64_t id = 0;
  std::function<bool(Nanos)> callback;  // true to stay registered
};

class Animator;

// One to four numbers a view paints. Painters read `presented`; the animator must outlive
// the property.
class Property {
 public:
  virtual ~Property();
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  // A new target from the first `count` values, animated by the open transactions' options.
  void set(const Values& values);
  // An explicit animation under `key`; nothing at all when `seconds` is not > 0. With an end
  // the caller also sets that end as the target: a finished animation shows the target.
  void animate(std::string key, const Values& from, const std::optional<Values>& to,
               double seconds, std::int32_t curve_id);
  // The values at time t; with `premultiplied` and four components, colours mix premultiplied.
  void sample(Nanos t, bool premultiplied, Values& out) const;
  // The explicit end of the first animation under `key` that has one; false when none has.
  bool animation_values(std::string_view key, Values& out) const;
  // Ends every animation and shows the target.
  void finish();
  // Ends the animations under `key`.
  void cancel(std::string_view key);

  Animator& owner;
  const std::string name;  // key of the implicit animations
  const std::int32_t count;
  const bool premultiplied;
  Values target{};
  Values presented{};
  std::vector<std::shared_ptr<Anim>> animations;  // oldest first

 protected:
  // `count` is clamped into 1..4; the initial values become both target and presented.
  Property(Animator& animator, std::string name, std::int32_t count, bool premultiplied,
           const Values& initial);
};

class Scalar : public Property {
 public:
  Scalar(Animator& animator, std::string name, double initial);
  using Property::animate;
  using Property::set;
  void set(double value) { Property::set(Values{value, 0, 0, 0}); }
  void animate(std::string key, double from, std::optional<double> to, double seconds,
               std::int32_t curve_id);
  // The value at now, straight interpolation.
  double value_now() const;
};

// Red, green, blue and alpha, each 0 to 1.
class Color : public Property {
 public:
  Color(Animator& animator, std::string name, double r, double g, double b, double a);
  using Property::set;
  void set(double r, double g, double b, double a) { Property::set(Values{r, g, b, a}); }
  const Values& value() const { return presented; }
};

class Animator {
 public:
  // `clock` gives monotonic nanoseconds; it is required.
  explicit Animator(std::function<Nanos()> clock);
  // Refuses new timers first, then destroys timers and frame callbacks (and what they
  // captured) while the animator is still whole. Properties must be gone before it.
  ~Animator();
  Animator(const Animator&) = delete;
  Animator& operator=(const Animator&) = delete;

  // The pinned time inside a timer callback, else the clock.
  Nanos now() const;

  void begin_transaction(TransactionOptions options);
  // Closes the innermost transaction; the outermost commit starts every animation made inside.
  void commit_transaction();

  // Runs `callback` at now + seconds (rounded half away from zero); 0 when shutting down.
  std::uint64_t after(double seconds, std::function<void()> callback);
  // Runs `callback` at the next run_timers; 0 when shutting down.
  std::uint64_t post(std::function<void()> callback);
  void cancel_timer(std::uint64_t& id);
  std::uint64_t add_frame_callback(std::function<bool(Nanos)> callback);
  void remove_frame_callback(std::uint64_t& id);

  // Runs due timers, earliest deadline first (then lower id), at most 256 per call; true when
  // one was taken.
  bool run_timers();
  // The frame step: frame callbacks first, then every animating property advances to t.
  void run_frame_callbacks(Nanos t);
  bool take_dirty();
  bool busy() const;
  // Since the last take_dirty: the properties whose presented values changed, when those
  // changes are all there was (no frame callback ran, none of them went away); else null.
  const std::vector<const Property*>* changed_properties() const {
    return changes_named_ ? &changed_ : nullptr;
  }

  // The work behind Property::set.
  void set_target(Property& property, const Values& values);
  void add_animation(Property& property, std::shared_ptr<Anim> anim);
  // Settles the transactions that wait for `anim`, posting their completions.
  void animation_ended(const std::shared_ptr<Anim>& anim);
  // Called by the property's destructor.
  void detach(Property& property);

  // Copies the target into the presented values, dirty when any component changed.
  void show_target(Property& property);

 private:
  std::uint64_t schedule(Nanos deadline, std::function<void()> callback);
  void changed(const Property& property);
  void changed_unnamed();

  std::function<Nanos()> clock_;
  std::vector<std::shared_ptr<Transaction>> transactions_;  // innermost last
  std::vector<Property*> animating_;
  std::vector<Timer> timers_;
  std::vector<FrameCallback> frame_callbacks_;
  std::uint64_t next_timer_id_ = 1;
  std::uint64_t next_frame_callback_id_ = 1;
  Nanos pinned_ = -1;
  bool dirty_ = false;
  bool shutting_down_ = false;
  std::vector<const Property*> changed_;
  bool changes_named_ = true;
  // Reused by the frame step: stepping properties runs no caller code.
  std::vector<Property*> step_properties_;
  std::vector<std::shared_ptr<Anim>> step_ended_;
};

}  // namespace wren::anim

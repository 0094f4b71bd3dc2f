/*
 * Draws the canvas with Skia on a two-buffer Direct3D 12 composition swap chain, and survives the
 * loss of the device. Setup picks an adapter, builds the context, checks it with a small test
 * drawing, then attaches the swap chain and wraps its buffers; each frame then runs begin_frame,
 * paint and present, with fences keeping the processor off buffers still in use. GPU work runs
 * under a fault guard, whose filter decides whether an access violation is a device failure or a
 * program crash. Losses meet in lose(), which tears down, notifies the owner and passes a removed
 * device on to the other canvases registered with it. The fault state is per thread, while the
 * probe verdict, the registry and the context count are shared by all canvases.
 */
#include "canvas/d3d12_canvas.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "canvas/app_log.hpp"
#include "feedback/crash_reporter.hpp"
#include "foundation/text.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"

namespace wrenwin {

// The cast through 32 bits stops sign extension where unsigned long has 64: a result of
// -2147467259 prints as 0x80004005, not with eight leading F digits.
std::string hresult_text(gpu::Result code) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08lX",
                static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
  return buf;
}

namespace {

using gpu::Result;

// ---- The fault guard ------------------------------------------------------------------------

// The explanation of the fault being handled, and how deep the thread is inside a flush or
// submit of GPU work.
thread_local char gpu_fault_detail[256];
// Raised around flushes and submits so that gpu_fault_filter can tell a null read there from one
// in ordinary code. A fault skips the matching decrement, so handle_gpu_fault sets it back to
// zero.
thread_local int skia_submit_depth = 0;

enum FilterVerdict { continue_search, execute_handler };

// One entry in the thread's chain of active guards. It lives on the stack of run_guarded, and its
// address identifies the guard that an unwind is heading for.
struct GuardFrame {
  std::function<FilterVerdict(const CrashRecord&)> filter;
  GuardFrame* outer = nullptr;
};
thread_local GuardFrame* innermost_guard = nullptr;

// Unwinds a guarded body from its fault site to the guard that chose to handle the fault;
// nothing else catches it.
struct GuardedFaultUnwind {
  const GuardFrame* frame;
};

// The crash reporter's guarded region for the current scope, left however the scope ends.
class GuardedRegion {
 public:
  GuardedRegion() { seh_guard_enter(); }
  ~GuardedRegion() { seh_guard_leave(); }
  GuardedRegion(const GuardedRegion&) = delete;
  GuardedRegion& operator=(const GuardedRegion&) = delete;
};

// True when `body` finished; false when the filter handled a fault and the body was abandoned.
template <typename Body>
bool run_guarded(const Body& body, std::function<FilterVerdict(const CrashRecord&)> filter) {
  // The frame is linked in front of the outer guard, so the innermost filter is asked first.
  GuardFrame frame{std::move(filter), innermost_guard};
  innermost_guard = &frame;
  // Restoring in a destructor unlinks the frame on a normal finish, on a handled fault and on an
  // unrelated exception alike; otherwise innermost_guard would point into a dead stack frame.
  struct Restore {
    GuardFrame* outer;
    ~Restore() { innermost_guard = outer; }
  } restore{frame.outer};
  try {
    body();
  } catch (const GuardedFaultUnwind& unwind) {
    // An inner guard may be crossed on the way to an outer one, so an unwind addressed to another
    // frame is passed on.
    if (unwind.frame != &frame) throw;
    return false;
  }
  return true;
}

void set_detail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_detail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(gpu_fault_detail, sizeof gpu_fault_detail, format, args);
  va_end(args);
}

unsigned long code_value(Result code) {
  return static_cast<unsigned long>(static_cast<std::uint32_t>(code));
}

// Whether the device's state explains a fault; the explanation goes to gpu_fault_detail.
bool probe_descriptor_heaps(gpu::Device* device) {
  if (!device) {
    set_detail("no device");
    return true;
  }
  // Removal is asked about before the heaps, since it gives a more exact reason than the heap
  // failures that would follow from it.
  if (Result reason = device->removed_reason()) {
    set_detail("device removed, reason 0x%08lX", code_value(reason));
    return true;
  }
  // Both heap types are tried at a small and a larger size, and the first refusal explains the
  // fault. Success on all four means that the device looks healthy.
  for (std::uint32_t size : {256u, 2048u}) {
    for (gpu::HeapType type : {gpu::HeapType::cbv_srv_uav, gpu::HeapType::sampler}) {
      Result r = device->create_descriptor_heap(type, size);
      if (r < 0) {
        set_detail("the driver refused a shader-visible %s descriptor heap of %u (0x%08lX)",
                   type == gpu::HeapType::sampler ? "sampler" : "CBV/SRV/UAV", size, code_value(r));
        return true;
      }
    }
  }
  return false;
}

// Runs at the fault site, before anything is unwound. Codes other than access violations are left
// to outer guards. A violation is handled if the device state explains it, or if it struck near
// address zero during a submit; any other is reported as a crash, so that a plain program bug does
// not pass for a lost device.
FilterVerdict gpu_fault_filter(const CrashRecord& record, gpu::Device* device) {
  if (record.code != gpu::kAccessViolation) return continue_search;
  gpu_fault_detail[0] = '\0';
  if (probe_descriptor_heaps(device)) return execute_handler;
  // Parameter 1 is the address that was touched. With a submit under way, a read at 0x10 counts as
  // a null heap, while one at 0x10000 or above does not.
  if (skia_submit_depth > 0 && record.parameter_count >= 2 && record.parameters[1] < 0x10000) {
    set_detail(
        "Skia read a null descriptor heap while submitting the frame (the driver refused it, "
        "then granted the probe)");
    return execute_handler;
  }
  crash_on_seh(&record,
               "access violation dentro la tela Direct3D 12 (device sano: non e' una "
               "perdita)");
}

// ---- The composite probe --------------------------------------------------------------------

struct ProbeState {
  bool probed = false;
  bool passed = false;
  std::string reason;
};
ProbeState& probe_state() {
  static ProbeState state;
  return state;
}

// Clears an offscreen target to a known colour, draws its snapshot onto a black target and reads
// the result back. This exercises the offscreen-to-target path that a context can fail at although
// it was created without error.
bool composite_probe_draw(gpu::DirectContext* context, std::string* reason) {
  if (!context) {
    *reason = "no GrDirectContext";
    return false;
  }
  auto offscreen = context->make_render_target(8, 8);
  auto target = context->make_render_target(8, 8);
  if (!offscreen || !target) {
    *reason = "render-target allocation failed";
    return false;
  }
  offscreen->canvas().clear(0xFF2060C0);
  auto snapshot = offscreen->snapshot();
  if (!snapshot) {
    *reason = "makeImageSnapshot failed";
    return false;
  }
  // Black differs from the expected colour, so a draw that silently does nothing is caught instead
  // of passing on leftover pixels.
  target->canvas().clear(0xFF000000);
  target->canvas().draw_image(*snapshot, 0, 0, wren::gfx::Sampling::nearest);
  context->flush();
  // The submit is synchronous, so the drawing is finished before the pixels are read.
  context->submit(true);
  std::uint8_t pixels[8 * 8 * 4] = {};
  if (!context->read_pixels(*target, pixels, 32)) {
    *reason = "readPixels failed";
    return false;
  }
  // The first pixel comes as B, G, R, A; the check reads it as the bytes R, G, B, A.
  std::uint32_t r = pixels[2], g = pixels[1], b = pixels[0], a = pixels[3];
  // Red lands in the lowest byte, so a correct pixel would print as 0xFFC06020 beside the expected
  // rgb 2060C0.
  std::uint32_t value = r | g << 8 | b << 16 | a << 24;
  auto near = [](std::uint32_t got, std::uint32_t want) {
    return (got > want ? got - want : want - got) <= 2;
  };
  // Each colour channel may be off by 2 for rounding, so red passes from 0x1E to 0x22; alpha must
  // be exact.
  if (a == 0xFF && near(r, 0x20) && near(g, 0x60) && near(b, 0xC0)) return true;
  char text[96];
  std::snprintf(text, sizeof text,
                "offscreen->target composite returned 0x%08X (expected rgb %02X%02X%02X)", value,
                0x20u, 0x60u, 0xC0u);
  *reason = text;
  return false;
}

bool gpu_composite_probe(gpu::DirectContext* context, gpu::Device* device, std::string* reason) {
  ProbeState& probe = probe_state();
  if (!probe.probed) {
    // Set before the drawing, so a fault that unwinds out of it leaves a failed verdict with an
    // empty reason. Later canvases are then refused without repeating the fault.
    probe.probed = true;
    probe.passed = composite_probe_draw(context, &probe.reason);
    if (!probe.passed && device) {
      if (Result removed = device->removed_reason())
        probe.reason += " (the device was removed, reason " + hresult_text(removed) + ")";
    }
    app_log(probe.passed ? std::string("GPU composite probe: verified on this device")
                         : "GPU composite probe FAILED: " + probe.reason);
  }
  if (!probe.passed && reason)
    *reason = probe.reason.empty() ? std::string("composite probe failed") : probe.reason;
  return probe.passed;
}

// ---- The canvas -----------------------------------------------------------------------------

constexpr std::uint64_t kCacheTotal = 0x18000000;  // 384 MiB for all windows together
constexpr std::uint64_t kCacheFloor = 0x6000000;   // 96 MiB
constexpr int kFenceWaitMs = 5000;

class D3D12Canvas;
// Holds each live canvas from constructor to destructor, so that lose() can reach the others that
// use the same device. The pointers are not owned.
std::vector<D3D12Canvas*>& canvas_registry() {
  static std::vector<D3D12Canvas*> registry;
  return registry;
}
// Number of canvases that hold a context; it divides the cache budget. Each canvas's counted_ flag
// keeps it from being counted twice.
int live_contexts = 0;

void set_reason(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
}

// WARP is wanted when the variable holds 1 to 7 characters and begins with "1".
bool warp_wanted() {
  const char* value = std::getenv("WREN_DEV_WARP_CANVAS");
  if (!value) return false;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. "1" and "10" ask
  // for WARP; "12345678" has eight characters and does not.
  std::size_t chars = 0;
  for (const char* p = value; *p; ++p)
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++chars;
  return chars >= 1 && chars <= 7 && value[0] == '1';
}

// Works in two states. With ready_ set, the device, context, swap chain, fence and both wrapped
// buffers exist; without it the accessors return null and begin_frame must first recover.
// setup_composition has to succeed before the first frame.
class D3D12Canvas final : public CanvasD3D12 {
 public:
  D3D12Canvas() { canvas_registry().push_back(this); }

  ~D3D12Canvas() override {
    teardown();
    auto& registry = canvas_registry();
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
  }

  D3D12Canvas(const D3D12Canvas&) = delete;
  D3D12Canvas& operator=(const D3D12Canvas&) = delete;

  bool setup_composition(int width, int height, AttachSwapChain attach_swap_chain,
                         std::function<void()> on_lost, std::string* reason) {
    attach_swap_chain_ = std::move(attach_swap_chain);
    on_lost_ = std::move(on_lost);
    // A swap chain cannot be created with a zero size here, so an unlaid-out panel starts at 1x1
    // and begin_frame resizes it later.
    pending_width_ = std::max(width, 1);
    pending_height_ = std::max(height, 1);
    GuardedRegion region;
    bool made = false;
    if (!guarded([&] { made = make_direct3d_context(reason); })) {
      // The fault text goes to last_error_, which then becomes the caller's reason, because the
      // abandoned body had no chance to write one.
      handle_gpu_fault("the canvas setup");
      set_reason(reason, last_error_);
      return false;
    }
    return made;
  }

  // Returns null after any failure, and frame_begun_ stays false so that present does nothing. The
  // order matters: the device is checked before any call on it, and the buffers are matched to the
  // size before one is picked.
  wren::gfx::Canvas* begin_frame(int width, int height) override {
    frame_begun_ = false;
    if (width <= 0 || height <= 0) return nullptr;
    if (!ready_ && !recover(width, height)) return nullptr;
    if (Result removed = device_->removed_reason()) {
      lose("the device was removed (reason " + hresult_text(removed) + ")");
      return nullptr;
    }
    // Repeated per frame because other windows may have gained or lost a context since the last
    // one.
    update_cache_budget();
    if (width != buffer_width_ || height != buffer_height_) {
      // ResizeBuffers fails while references to the old buffers remain, so the surfaces and
      // resources are dropped and the GPU is drained first.
      release_back_buffers();
      Result r = swap_chain_->resize_buffers(2, width, height);
      if (r < 0) {
        lose("ResizeBuffers " + std::to_string(width) + "x" + std::to_string(height) + " failed (" +
             hresult_text(r) + ")");
        return nullptr;
      }
      // The index may change with the resize. The mask keeps it within the two-element arrays.
      back_buffer_index_ = swap_chain_->current_back_buffer_index() & 1;
      if (!wrap_back_buffers(width, height)) {
        lose("the resized back buffers could not be wrapped");
        return nullptr;
      }
      set_scale(scale_);
    }
    wren::gfx::Surface* surface = surfaces_[back_buffer_index_].get();
    if (!surface) {
      lose("no surface for the current back buffer");
      return nullptr;
    }
    frame_begun_ = true;
    return &surface->canvas();
  }

  // Does nothing unless begin_frame succeeded since the last present. Flushes the drawing, shows
  // the buffer, signals a fence value for it, then waits until the buffer that comes next is free.
  void present() override {
    if (!ready_ || !frame_begun_) return;
    frame_begun_ = false;
    ++skia_submit_depth;
    context_->flush_surface(*surfaces_[back_buffer_index_]);
    context_->submit(false);
    --skia_submit_depth;
    Result r = swap_chain_->present(1, 0);
    if (r < 0) {
      std::string text = "Present failed (" + hresult_text(r) + ")";
      if (r == gpu::kDeviceRemoved || r == gpu::kDeviceReset)
        text = "the device was removed or reset (" + hresult_text(r) + ", reason " +
               hresult_text(device_ ? device_->removed_reason() : r) + ")";
      lose(text);
      return;
    }
    std::uint64_t value = next_fence_value_++;
    if (queue_->signal(*fence_, value) < 0) {
      lose("fence Signal failed");
      return;
    }
    buffer_fence_[back_buffer_index_] = value;
    back_buffer_index_ = swap_chain_->current_back_buffer_index() & 1;
    // Waits on the value recorded when this buffer was last presented, not on the frame just sent,
    // so the processor can prepare one frame while the GPU draws another.
    wait_for_fence(buffer_fence_[back_buffer_index_]);
  }

  // Recovery, painting and presenting share one guard, so a fault in any of them ends in
  // handle_gpu_fault rather than leaving the frame half done.
  bool draw_frame(int width, int height, const CanvasPaint& paint) override {
    GuardedRegion region;
    bool drawn = false;
    bool finished = guarded([&] {
      if (wren::gfx::Canvas* canvas = begin_frame(width, height)) {
        paint(canvas);
        present();
        drawn = true;
      }
    });
    if (!finished) {
      handle_gpu_fault("a frame");
      return false;
    }
    return drawn;
  }

  gpu::DirectContext* direct_context() const override { return ready_ ? context_.get() : nullptr; }
  gpu::Device* device() const override { return ready_ ? device_.get() : nullptr; }
  std::shared_ptr<Waitable> frame_waitable() const override {
    return ready_ ? frame_waitable_ : nullptr;
  }
  bool lost() const override { return !ready_; }
  // True once the single recovery has been used up and the canvas is still down because of an
  // error. A deliberate release, marked by "released", is not a failure.
  bool recovery_failed() const override {
    return !ready_ && recovery_tried_ && !last_error_.empty() && last_error_ != "released";
  }
  const std::string& last_error() const override { return last_error_; }

  // Buffers are sized in physical pixels, so the inverse scale brings them back to layout units:
  // at scale 1.5, 1500 pixels cover 1000 units. The value is remembered even without a swap chain
  // and is applied again after setup and after each resize.
  void set_scale(float scale) override {
    scale_ = scale > 0 ? scale : 1.0f;
    if (swap_chain_) {
      const float matrix[6] = {1.0f / scale_, 0, 0, 1.0f / scale_, 0, 0};
      swap_chain_->set_matrix_transform(matrix);
    }
  }

  void set_release_callback(std::function<void()> callback) override {
    on_release_ = std::move(callback);
  }

  void release() override {
    teardown();
    // An earlier error is kept in preference to the marker. The marker also makes recover() refuse
    // to bring back a canvas that was released on purpose.
    if (last_error_.empty()) last_error_ = "released";
  }

  std::uint64_t cache_budget() const { return cache_budget_; }

 private:
  template <typename Body>
  bool guarded(const Body& body) {
    // The filter reads device_ when the fault happens, not when the guard is set up, since the
    // body may be the code that creates the device.
    return run_guarded(body, [this](const CrashRecord& record) {
      return gpu_fault_filter(record, device_.get());
    });
  }

  // The one recreation of a lost canvas in its life.
  bool recover(int width, int height) {
    if (recovery_tried_) return false;
    if (last_error_.empty() || last_error_ == "released") return false;
    // Marked before the attempt, so a fault or failure inside it also uses up the one chance.
    recovery_tried_ = true;
    pending_width_ = width;
    pending_height_ = height;
    std::string why;
    // The recreated canvas goes through the full setup, but gpu_composite_probe answers from its
    // stored verdict.
    if (!make_direct3d_context(&why)) {
      last_error_ += "; recreating the device failed: " + why;
      app_log("Direct3D 12 canvas could not be recreated: " + why);
      return false;
    }
    app_log("Direct3D 12 canvas recreated after a device loss");
    return true;
  }

  // Takes the first adapter of the wanted kind that yields both a device and a queue. The results
  // stay in locals until both exist, so the members never hold a mixture from two adapters.
  bool create_d3d12_device(std::string* reason) {
    bool want_warp = warp_wanted();
    if (want_warp)
      app_log("WREN_DEV_WARP_CANVAS=1: development-only WARP canvas, not the shipped GPU path");
    Result r = gpu::layer().create_factory(&factory_);
    if (r < 0 || !factory_) {
      factory_.reset();
      set_reason(reason, "CreateDXGIFactory2 failed (" + hresult_text(r) + ")");
      return false;
    }
    unsigned described = 0, skipped = 0;
    for (std::uint32_t index = 0;; ++index) {
      std::shared_ptr<gpu::Adapter> adapter;
      r = factory_->enum_adapters(index, &adapter);
      if (r < 0 || !adapter) break;
      gpu::AdapterDesc desc;
      if (adapter->describe(&desc) < 0) continue;
      ++described;
      const std::string name = "\"" + wren::to_utf8(desc.description) + "\"";
      const std::string number = std::to_string(index);
      bool software = (desc.flags & gpu::kAdapterFlagSoftware) != 0 ||
                      (desc.vendor_id == 0x1414 && desc.device_id == 0x8C);
      // Hardware adapters match in normal use and software ones when WARP is wanted. A refusal
      // moves on to the next adapter instead of ending the search.
      if (software == want_warp) {
        std::shared_ptr<gpu::Device> device;
        r = factory_->create_device(*adapter, &device);
        if (r < 0 || !device) {
          app_log("adapter " + number + " " + name + ": D3D12CreateDevice failed (" +
                  hresult_text(r) + ")");
          continue;
        }
        std::shared_ptr<gpu::Queue> queue;
        r = device->create_command_queue(&queue);
        if (r < 0 || !queue) {
          app_log("adapter " + number + ": CreateCommandQueue failed (" + hresult_text(r) + ")");
          continue;
        }
        app_log("Direct3D 12 device on " + name);
        adapter_ = std::move(adapter);
        device_ = std::move(device);
        queue_ = std::move(queue);
        return true;
      }
      if (want_warp) continue;
      ++skipped;
      app_log("adapter " + number + " " + name +
              " is the software renderer (WARP) - skipped by design (the CPU canvas is the "
              "software path)");
    }
    // The counts choose the reason: with two adapters described and both skipped as software, the
    // message names WARP; with one of them hardware, it says that none accepted the device.
    if (described == 0)
      set_reason(reason, "no DXGI adapter at all");
    else if (skipped == described)
      set_reason(reason, "the only adapter is the software renderer (WARP)");
    else
      set_reason(reason, "no adapter accepted D3D12CreateDevice at feature level 11_0");
    return false;
  }

  bool fail_setup(std::string* reason, std::string text) {
    set_reason(reason, std::move(text));
    teardown();
    return false;
  }

  // Builds everything in order of dependence, and later failures tear down what was made. ready_
  // is set last, so a failed attempt does not call the release callback.
  bool make_direct3d_context(std::string* reason) {
    if (!create_d3d12_device(reason)) return false;
    context_ = factory_->make_direct_context(*adapter_, *device_, *queue_);
    if (!context_) return fail_setup(reason, "GrDirectContext::MakeDirect3D refused this device");
    if (!counted_) {
      counted_ = true;
      ++live_contexts;
    }
    // Zero differs from any computed budget, so the new context is sure to receive its limit even
    // if the figure is the same as before.
    cache_budget_ = 0;
    update_cache_budget();
    // The depth is raised here too, so a null heap read during the test drawing counts as a device
    // failure.
    ++skia_submit_depth;
    bool probed = gpu_composite_probe(context_.get(), device_.get(), reason);
    --skia_submit_depth;
    if (!probed) {
      teardown();
      return false;
    }
    {
      std::shared_ptr<gpu::SwapChain> first;
      Result r = factory_->create_swap_chain_for_composition(*queue_, pending_width_,
                                                             pending_height_, &first);
      if (r < 0 || !first)
        return fail_setup(reason, "CreateSwapChainForComposition failed (" + hresult_text(r) + ")");
      r = first->query_current_interface();
      if (r < 0) return fail_setup(reason, "IDXGISwapChain3 unavailable (" + hresult_text(r) + ")");
      swap_chain_ = std::move(first);
    }
    // The waitable is optional: if the latency cannot be set, frame_waitable() stays null and
    // setup goes on.
    if (swap_chain_->set_maximum_frame_latency(1) >= 0)
      frame_waitable_ = swap_chain_->frame_latency_waitable();
    if (!attach_swap_chain_ || !attach_swap_chain_(swap_chain_.get()))
      return fail_setup(reason, "the SwapChainPanel refused the composition swap chain");
    Result r = device_->create_fence(0, &fence_);
    if (r < 0 || !fence_) return fail_setup(reason, "CreateFence failed (" + hresult_text(r) + ")");
    fence_event_ = Waitable::make();
    if (!fence_event_) return fail_setup(reason, "CreateEvent failed");
    back_buffer_index_ = swap_chain_->current_back_buffer_index() & 1;
    if (!wrap_back_buffers(pending_width_, pending_height_))
      return fail_setup(reason, "wrapping the swap-chain back buffers failed");
    set_scale(scale_);
    ready_ = true;
    last_error_.clear();
    return true;
  }

  bool wrap_back_buffers(int width, int height) {
    for (std::uint32_t index = 0; index < 2; ++index) {
      Result r = swap_chain_->get_buffer(index, &back_buffers_[index]);
      if (r < 0 || !back_buffers_[index]) {
        app_log("GetBuffer(" + std::to_string(index) + ") failed (" + hresult_text(r) + ")");
        release_back_buffers();
        return false;
      }
      surfaces_[index] = context_->wrap_render_target(*back_buffers_[index]);
      if (!surfaces_[index]) {
        app_log("WrapBackendRenderTarget failed for back buffer " + std::to_string(index));
        release_back_buffers();
        return false;
      }
    }
    // The size is recorded once both buffers are wrapped. A failure leaves it at zero, which no
    // valid frame size matches, so the next frame would not skip the resize.
    buffer_width_ = width;
    buffer_height_ = height;
    return true;
  }

  void update_cache_budget() {
    if (!context_) return;
    // One context gets 384 MiB, two get 192 each and four get 96. With five the share would be
    // 76.8, so the floor of 96 applies and the total may exceed 384.
    std::uint64_t budget = kCacheTotal / static_cast<std::uint64_t>(std::max(live_contexts, 1));
    budget = std::max(budget, kCacheFloor);
    if (budget != cache_budget_) {
      cache_budget_ = budget;
      context_->set_resource_cache_limit(budget);
    }
  }

  void wait_for_fence(std::uint64_t value) {
    // The event is armed only if the value is still outstanding, and the wait is bounded by
    // kFenceWaitMs so that a stuck GPU cannot block the thread for good.
    if (fence_->completed_value() < value &&
        fence_->set_event_on_completion(value, fence_event_.get()) >= 0)
      fence_event_->wait(kFenceWaitMs);
  }

  void release_back_buffers() {
    // Surfaces go before the flush because they refer to the buffers; the submit and the fence
    // then let the GPU finish before the buffers themselves are dropped.
    surfaces_[0].reset();
    surfaces_[1].reset();
    if (context_) {
      ++skia_submit_depth;
      context_->flush();
      context_->submit(true);
      --skia_submit_depth;
    }
    if (queue_ && fence_ && fence_event_) {
      std::uint64_t value = next_fence_value_++;
      if (queue_->signal(*fence_, value) >= 0) wait_for_fence(value);
    }
    back_buffers_[0].reset();
    back_buffers_[1].reset();
    buffer_width_ = 0;
    buffer_height_ = 0;
  }

  void teardown() {
    // Cleared along with the decrement, so a repeated teardown, such as the destructor after
    // release(), does not lower the count again.
    if (counted_) {
      counted_ = false;
      --live_contexts;
    }
    // The callback runs while ready_ is still set, so its owner can still reach direct_context()
    // to free GPU objects. It is copied, not moved, and so serves again after a recovery.
    if (ready_ && on_release_) {
      auto callback = on_release_;
      callback();
    }
    ready_ = false;
    frame_begun_ = false;
    // A removed device can finish no more work, so the context is told to give up its resources
    // before the surfaces are released.
    if (context_ && device_ && device_->removed_reason() != 0) context_->abandon();
    if (context_) {
      release_back_buffers();
      context_.reset();
    } else {
      surfaces_[0].reset();
      surfaces_[1].reset();
      back_buffers_[0].reset();
      back_buffers_[1].reset();
      buffer_width_ = 0;
      buffer_height_ = 0;
    }
    swap_chain_.reset();
    fence_.reset();
    fence_event_.reset();
    frame_waitable_.reset();
    queue_.reset();
    device_.reset();
    adapter_.reset();
    factory_.reset();
  }

  // The ready_ test makes this run once per loss, which also ends the recursion between canvases
  // that share a device.
  void lose(const std::string& reason) {
    if (!ready_) return;
    app_log("Direct3D 12 canvas lost: " + reason);
    last_error_ = reason;
    // Holds the device across teardown, which clears device_, so that it can still be compared
    // with those of the other canvases. The removal is also read now for that reason.
    std::shared_ptr<gpu::Device> device = device_;
    bool removed = device && device->removed_reason() != 0;
    if (attach_swap_chain_ && swap_chain_) attach_swap_chain_(nullptr);
    teardown();
    if (on_lost_) on_lost_();
    if (!removed) return;
    // Walks a copy, and looks each entry up again in the live registry, because the callbacks run
    // by a loss can destroy or create canvases on the way.
    const std::vector<D3D12Canvas*> others = canvas_registry();
    for (D3D12Canvas* other : others) {
      if (other == this) continue;
      const auto& now = canvas_registry();
      if (std::find(now.begin(), now.end(), other) == now.end()) continue;
      if (other->ready_ && other->device_ == device)
        other->lose("another window lost the shared Direct3D 12 device (" + reason + ")");
    }
  }

  // Runs after the guard has unwound the body, so state the body left half changed is reset here.
  // A working canvas goes through lose(), which notifies its owner; one still in setup or recovery
  // just records the error and tears down.
  void handle_gpu_fault(const std::string& activity) {
    std::string text = "the GPU device failed in the middle of " + activity;
    std::string detail = gpu_fault_detail;
    if (detail.empty()) {
      Result removed = device_ ? device_->removed_reason() : 0;
      detail = removed ? "device removed, reason " + hresult_text(removed)
                       : std::string("Skia could not create a shader-visible descriptor heap");
    }
    std::string report = gpu_memory_report(adapter_.get());
    std::string fault = text + " (" + detail + (report.empty() ? "" : "; " + report) + ")";
    gpu_fault_detail[0] = '\0';
    skia_submit_depth = 0;
    frame_begun_ = false;
    // Abandoned before teardown because the fault may have interrupted Skia in the middle of its
    // work, and its state cannot be relied on for an orderly release.
    if (context_) context_->abandon();
    if (ready_) {
      lose(fault);
      return;
    }
    app_log("Direct3D 12 canvas: " + fault);
    last_error_ = fault;
    if (attach_swap_chain_ && swap_chain_) attach_swap_chain_(nullptr);
    teardown();
  }

  AttachSwapChain attach_swap_chain_;
  std::function<void()> on_lost_;
  std::function<void()> on_release_;
  int pending_width_ = 1;
  int pending_height_ = 1;
  float scale_ = 1.0f;
  std::shared_ptr<gpu::Factory> factory_;
  std::shared_ptr<gpu::Adapter> adapter_;
  std::shared_ptr<gpu::Device> device_;
  std::shared_ptr<gpu::Queue> queue_;
  std::shared_ptr<gpu::SwapChain> swap_chain_;
  std::shared_ptr<gpu::Fence> fence_;
  std::shared_ptr<Waitable> fence_event_;
  std::shared_ptr<Waitable> frame_waitable_;
  // Fence value of each buffer's last present; 0 means not presented yet, and the wait then
  // returns at once.
  std::uint64_t buffer_fence_[2] = {0, 0};
  // Keeps counting across a recreated fence that starts again at 0. Old entries in buffer_fence_
  // are therefore below the next signalled value, and waiting on them can end.
  std::uint64_t next_fence_value_ = 1;
  std::shared_ptr<gpu::Resource> back_buffers_[2];
  std::shared_ptr<wren::gfx::Surface> surfaces_[2];
  std::shared_ptr<gpu::DirectContext> context_;
  std::uint32_t back_buffer_index_ = 0;
  int buffer_width_ = 0;
  int buffer_height_ = 0;
  bool ready_ = false;
  bool frame_begun_ = false;
  bool recovery_tried_ = false;
  bool counted_ = false;
  std::uint64_t cache_budget_ = 0;
  std::string last_error_;
};

// ---- The production layer: this machine has no graphics adapter ------------------------------

class NoAdapterFactory final : public gpu::Factory {
 public:
  Result enum_adapters(std::uint32_t, std::shared_ptr<gpu::Adapter>*) override {
    return gpu::kNotFound;
  }
  Result create_device(gpu::Adapter&, std::shared_ptr<gpu::Device>*) override { return gpu::kFail; }
  Result create_swap_chain_for_composition(gpu::Queue&, int, int,
                                           std::shared_ptr<gpu::SwapChain>*) override {
    return gpu::kFail;
  }
  std::shared_ptr<gpu::DirectContext> make_direct_context(gpu::Adapter&, gpu::Device&,
                                                          gpu::Queue&) override {
    return nullptr;
  }
};

class ProductionLayer final : public gpu::Layer {
 public:
  Result create_factory(std::shared_ptr<gpu::Factory>* factory) override {
    *factory = std::make_shared<NoAdapterFactory>();
    return gpu::kOk;
  }
};

gpu::Layer* installed_layer = nullptr;

}  // namespace

namespace gpu {

// An installed layer takes precedence, and setting null brings back the built-in one. The pointer
// is not owned, so the layer must outlive its use.
Layer& layer() {
  static ProductionLayer production;
  return installed_layer ? *installed_layer : production;
}

void set_layer(Layer* layer) { installed_layer = layer; }

// Offers the fault to the guards from the innermost outwards, with the faulting stack still
// intact. The first filter that accepts gets the unwind; if none does, the fault goes to the crash
// reporter.
void raise_access_violation(std::uint64_t address) {
  CrashRecord record;
  record.code = kAccessViolation;
  record.address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  record.parameter_count = 2;
  // Laid out like a Windows access violation record: 0 marks a read, and the second parameter is
  // the address.
  record.parameters[0] = 0;
  record.parameters[1] = address;
  for (GuardFrame* frame = innermost_guard; frame; frame = frame->outer) {
    if (frame->filter(record) == execute_handler) throw GuardedFaultUnwind{frame};
  }
  crash_on_seh(&record, nullptr);
}

}  // namespace gpu

// On failure the half-built canvas is destroyed on return, which also takes it off the registry;
// on_lost is not called, since the canvas was never ready.
std::unique_ptr<CanvasD3D12> ensure_d3d12_canvas(int width, int height,
                                                 AttachSwapChain attach_swap_chain,
                                                 std::function<void()> on_lost,
                                                 std::string* reason) {
  auto canvas = std::make_unique<D3D12Canvas>();
  std::string failure;
  if (canvas->setup_composition(width, height, std::move(attach_swap_chain), std::move(on_lost),
                                &failure)) {
    app_log("Direct3D 12 canvas active (composition)");
    return canvas;
  }
  app_log("Direct3D 12 canvas unavailable: " + failure);
  if (reason) *reason = failure.empty() ? "Direct3D 12 composition setup failed" : failure;
  return nullptr;
}

int live_context_count() { return live_contexts; }

// Gives 0 for a null pointer and for a canvas of another class, such as the CPU one.
std::uint64_t cache_budget_of(const CanvasD3D12* canvas) {
  auto* d3d = dynamic_cast<const D3D12Canvas*>(canvas);
  return d3d ? d3d->cache_budget() : 0;
}

// Forgets the verdict, so the next context to be set up runs the test drawing again.
void reset_composite_probe() { probe_state() = ProbeState{}; }

// Empty without an adapter or local figures, which handle_gpu_fault takes as nothing to add. If
// just the shared query fails, its numbers read 0. Bytes are divided by 1048576, so 536870912
// prints as 512.
std::string gpu_memory_report(gpu::Adapter* adapter) {
  if (!adapter) return {};
  gpu::MemoryInfo local, shared;
  if (adapter->query_memory(true, &local) < 0) return {};
  if (adapter->query_memory(false, &shared) < 0) shared = gpu::MemoryInfo{};
  constexpr double kMb = 1048576.0;
  char text[160];
  // "%.0f" writes no decimal point, so the process locale cannot change it.
  std::snprintf(
      text, sizeof text, "GPU memory in use %.0f of %.0f MB local, %.0f of %.0f MB shared",
      static_cast<double>(local.current_usage) / kMb, static_cast<double>(local.budget) / kMb,
      static_cast<double>(shared.current_usage) / kMb, static_cast<double>(shared.budget) / kMb);
  return text;
}

}  // namespace wrenwin

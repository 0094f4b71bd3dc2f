// The graphics device layer under the Direct3D 12 canvas: the few device calls the canvas
// makes, each answering a 32-bit result code (0 success, negative failure). References are
// shared pointers; two canvases on one adapter receive the same device object.
//
// This machine has no graphics card: the production layer reports no adapter. Tests and
// benchmarks install a simulated device (SimDevice) in its place through `set_layer`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "canvas/canvas.hpp"

namespace wren::gfx {
class Surface;
}

namespace wrenwin::gpu {

using Result = std::int32_t;

constexpr Result code(std::uint32_t value) { return static_cast<Result>(value); }
inline constexpr Result kOk = 0;
inline constexpr Result kFail = code(0x80004005);
inline constexpr Result kNoInterface = code(0x80004002);
inline constexpr Result kOutOfMemory = code(0x8007000E);
inline constexpr Result kNotFound = code(0x887A0002);
inline constexpr Result kDeviceRemoved = code(0x887A0005);
inline constexpr Result kDeviceHung = code(0x887A0006);
inline constexpr Result kDeviceReset = code(0x887A0007);
inline constexpr std::uint32_t kAccessViolation = 0xC0000005;

inline constexpr std::uint32_t kAdapterFlagSoftware = 2;

struct AdapterDesc {
  std::u16string description;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t flags = 0;
};

enum class HeapType { cbv_srv_uav, sampler };

struct MemoryInfo {
  std::uint64_t budget = 0;
  std::uint64_t current_usage = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual Result describe(AdapterDesc* desc) = 0;
  // kNoInterface when the adapter offers no memory query.
  virtual Result query_memory(bool local, MemoryInfo* info) = 0;
};

class Fence {
 public:
  virtual ~Fence() = default;
  virtual std::uint64_t completed_value() = 0;
  // Signals `event` once the fence reaches `value`.
  virtual Result set_event_on_completion(std::uint64_t value, Waitable* event) = 0;
};

class Queue {
 public:
  virtual ~Queue() = default;
  virtual Result signal(Fence& fence, std::uint64_t value) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // 0 while the device works; else why it was removed.
  virtual Result removed_reason() = 0;
  virtual Result create_command_queue(std::shared_ptr<Queue>* queue) = 0;
  virtual Result create_fence(std::uint64_t initial, std::shared_ptr<Fence>* fence) = 0;
  // Creates a shader-visible descriptor heap and releases it at once.
  virtual Result create_descriptor_heap(HeapType type, std::uint32_t count) = 0;
};

// A swap-chain back buffer.
class Resource {
 public:
  virtual ~Resource() = default;
};

class SwapChain {
 public:
  virtual ~SwapChain() = default;
  // The later interface with frame latency, transforms and the back-buffer index.
  virtual Result query_current_interface() = 0;
  virtual Result set_maximum_frame_latency(std::uint32_t latency) = 0;
  // The frame-latency waitable: signalled once per completed present.
  virtual std::shared_ptr<Waitable> frame_latency_waitable() = 0;
  // 2×3 matrix, row major: m11 m12 m21 m22 dx dy.
  virtual Result set_matrix_transform(const float matrix[6]) = 0;
  virtual std::uint32_t current_back_buffer_index() = 0;
  virtual Result resize_buffers(std::uint32_t count, int width, int height) = 0;
  virtual Result get_buffer(std::uint32_t index, std::shared_ptr<Resource>* buffer) = 0;
  virtual Result present(std::uint32_t sync_interval, std::uint32_t flags) = 0;
};

// The drawing context on a device: draws into render targets with the gfx canvas.
class DirectContext {
 public:
  virtual ~DirectContext() = default;
  virtual void set_resource_cache_limit(std::uint64_t bytes) = 0;
  // A surface drawing into a back buffer; null when refused.
  virtual std::shared_ptr<wren::gfx::Surface> wrap_render_target(Resource& buffer) = 0;
  // An offscreen render target; null when refused.
  virtual std::shared_ptr<wren::gfx::Surface> make_render_target(int width, int height) = 0;
  // Flushes the surface's drawing for presentation.
  virtual void flush_surface(wren::gfx::Surface& surface) = 0;
  virtual void flush() = 0;
  virtual void submit(bool wait_for_gpu) = 0;
  // Reads premultiplied BGRA rows; false on failure.
  virtual bool read_pixels(wren::gfx::Surface& surface, void* dst, std::size_t row_bytes) = 0;
  // The device is gone: the context stops touching it.
  virtual void abandon() = 0;
};

class Factory {
 public:
  virtual ~Factory() = default;
  // kNotFound past the last adapter.
  virtual Result enum_adapters(std::uint32_t index, std::shared_ptr<Adapter>* adapter) = 0;
  // At feature level 11_0.
  virtual Result create_device(Adapter& adapter, std::shared_ptr<Device>* device) = 0;
  // Two premultiplied RGBA buffers at `width` × `height`, flip sequential, latency waitable.
  virtual Result create_swap_chain_for_composition(Queue& queue, int width, int height,
                                                   std::shared_ptr<SwapChain>* swap_chain) = 0;
  // Null when the device cannot carry a drawing context.
  virtual std::shared_ptr<DirectContext> make_direct_context(Adapter& adapter, Device& device,
                                                             Queue& queue) = 0;
};

class Layer {
 public:
  virtual ~Layer() = default;
  virtual Result create_factory(std::shared_ptr<Factory>* factory) = 0;
};

// The layer in use: the production one unless a test installed another (null restores it).
Layer& layer();
void set_layer(Layer* layer);

// An access violation at `address` on the calling thread: its innermost GPU fault guard
// decides (abandon the guarded work, or a crash report); without a guard it is a crash.
[[noreturn]] void raise_access_violation(std::uint64_t address);

}  // namespace wrenwin::gpu

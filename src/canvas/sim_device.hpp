// A simulated graphics device for tests and benchmarks: adapters as configured, a switch per
// call, and back buffers that are gfx surfaces in memory. `present` shows nothing anywhere:
// it keeps the frame for the test and signals the fence and the frame-latency waitable.
// Installed only through `install`; nothing puts it in the running program.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas/d3d12_canvas.hpp"
#include "canvas/gpu_device.hpp"

namespace wrenwin::gpu {

class SimDevice final : public Layer {
 public:
  // The calls a switch can fail.
  enum class Op {
    create_factory,
    create_device,
    create_command_queue,
    create_fence,
    create_swap_chain,
    query_swap_chain,
    set_frame_latency,
    get_buffer,
    resize_buffers,
    present,
    signal,
    make_context,
    wrap_render_target,
    make_render_target,
    read_pixels,
    count
  };
  // Where a simulated access violation strikes (a fault in paint is the paint's own
  // `raise_access_violation`).
  enum class FaultSite { flush, submit };

  struct AdapterConfig {
    std::u16string name;
    std::uint32_t vendor_id = 0x10DE;
    std::uint32_t device_id = 0x2204;
    std::uint32_t flags = 0;
    Result describe = kOk;  // what describing it answers
  };

  // One hardware adapter; not yet installed.
  SimDevice();
  ~SimDevice() override;
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  void install();
  void uninstall();

  void set_adapters(std::vector<AdapterConfig> adapters);
  // The next `times` calls of `op` answer `code` (a null result for calls without a code).
  void fail_next(Op op, Result code, int times = 1);
  // Every live device reports `reason` from now on; later devices are new and healthy.
  void remove_device(Result reason);
  // Shader-visible heaps of this type and size are refused with `code`.
  void refuse_heap(HeapType type, std::uint32_t size, Result code);
  // Without it, adapters offer no memory query.
  void set_memory(std::optional<std::array<MemoryInfo, 2>> local_and_shared);
  // The first pixel the composite probe reads back, as 0xAABBGGRR.
  void set_probe_pixel(std::optional<std::uint32_t> rgba);
  // The next call at `site` faults at `address`.
  void fault_in(FaultSite site, std::uint64_t address);
  // Whether the window refuses the swap chain.
  void refuse_attach(bool refuse);

  // The window's side: shows a swap chain, obeying refuse_attach.
  AttachSwapChain attach();
  SwapChain* attached() const;

  int live_swap_chains() const;
  int presents() const;
  // The surface last presented (the back buffer itself), null before the first present.
  wren::gfx::Surface* last_frame() const;
  int resizes() const;
  int abandons() const;
  std::uint64_t cache_limit() const;
  std::array<float, 6> transform() const;

  Result create_factory(std::shared_ptr<Factory>* factory) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
  bool installed_ = false;
};

}  // namespace wrenwin::gpu

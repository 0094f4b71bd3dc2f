// The Direct3D 12 canvas: draws on the graphics device of the device layer into a two-buffer
// composition swap chain, survives one loss of its device by recreating itself in place, and
// runs its set-up and every frame under a fault guard that turns a device fault into a loss.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "canvas/canvas.hpp"
#include "canvas/gpu_device.hpp"

namespace wrenwin {

// Shows a swap chain in the window (null takes it away); answers whether the window took it.
using AttachSwapChain = std::function<bool(gpu::SwapChain*)>;

// The only way a Direct3D 12 canvas is made: null on failure, with the reason logged and
// stored in `*reason` when given.
std::unique_ptr<CanvasD3D12> ensure_d3d12_canvas(int width, int height,
                                                 AttachSwapChain attach_swap_chain,
                                                 std::function<void()> on_lost,
                                                 std::string* reason);

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_text(gpu::Result code);

// Canvases holding a drawing context, and the cache budget of one of them.
int live_context_count();
std::uint64_t cache_budget_of(const CanvasD3D12* canvas);

// The composite probe's verdict lives for the process; tests start over with this.
void reset_composite_probe();

// "GPU memory in use … MB local, … MB shared", or empty without a memory query.
std::string gpu_memory_report(gpu::Adapter* adapter);

}  // namespace wrenwin

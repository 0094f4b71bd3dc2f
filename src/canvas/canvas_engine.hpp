// The software canvas and the choice of a window's drawing engine.
//
// The engine preference is the setting `wren_canvas_engine`: "d3d12" draws on the graphics
// card only, "cpu" always with the processor, anything else ("auto") tries the graphics card
// and falls back to the processor. WREN_DEV_CPU_CANVAS=1 (exactly) forces the processor.
// The preference is read at every choice, never cached. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "canvas/canvas.hpp"

namespace wrenwin {

enum CanvasEngine { canvas_engine_auto = 0, canvas_engine_d3d12 = 1, canvas_engine_cpu = 2 };

// Makes a Direct3D 12 canvas, or null with the failure text in the string it is given.
using D3D12CanvasFactory = std::function<std::unique_ptr<CanvasD3D12>(std::string*)>;

// A software canvas that hands every frame to `present_sink`, drawn into `target`'s memory
// when it gives some; `reason` is only logged.
std::unique_ptr<CanvasD3D12> make_cpu_canvas(PresentSink present_sink, const std::string& reason,
                                             FrameTarget target = {});

// 1 for "d3d12", 2 for "cpu", 0 for any other text (compared exactly).
int canvas_engine_pref();
void set_canvas_engine_pref(int engine);

// The canvas of a window's first render; null (with the failure text in `*reason`) only when
// the graphics card is required and unavailable.
std::unique_ptr<CanvasD3D12> choose_canvas(const D3D12CanvasFactory& make_d3d12,
                                           const PresentSink& present_sink, std::string* reason,
                                           const FrameTarget& target = {});
// The replacement of a Direct3D 12 canvas that could not recover (`reason` is its last
// error); null when the graphics card is required.
std::unique_ptr<CanvasD3D12> canvas_lost_fallback(const std::string& reason,
                                                  const PresentSink& present_sink,
                                                  const FrameTarget& target = {});

// The name of the engine drawing `canvas` (none counts as the graphics card).
std::string canvas_engine_label(const CanvasD3D12* canvas);
// The text shown in place of a canvas when the graphics card is required but unavailable.
std::u16string d3d12_required_message(const std::string& reason);

}  // namespace wrenwin

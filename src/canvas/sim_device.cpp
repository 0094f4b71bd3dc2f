#include "canvas/sim_device.hpp"

#include <cstring>
#include <map>

#include "gfx/image.hpp"

namespace wrenwin::gpu {

struct SimDevice::State {
  std::vector<AdapterConfig> adapters;
  std::array<Result, static_cast<int>(Op::count)> fail_code{};
  std::array<int, static_cast<int>(Op::count)> fail_times{};
  struct Refusal {
    HeapType type;
    std::uint32_t size;
    Result code;
  };
  std::vector<Refusal> refused_heaps;
  std::optional<std::array<MemoryInfo, 2>> memory;
  std::optional<std::uint32_t> probe_pixel;
  std::optional<std::uint64_t> fault_address[2];
  bool refuse_attach = false;
  SwapChain* attached = nullptr;
  std::vector<std::weak_ptr<Device>> devices;
  int live_swap_chains = 0;
  int presents = 0;
  int resizes = 0;
  int abandons = 0;
  std::uint64_t cache_limit = 0;
  std::array<float, 6> transform{1, 0, 0, 1, 0, 0};
  std::shared_ptr<wren::gfx::Surface> last_frame;

  // The code the switch of `op` gives this call.
  Result take(Op op) {
    int i = static_cast<int>(op);
    if (fail_times[i] <= 0) return kOk;
    --fail_times[i];
    return fail_code[i];
  }
  void maybe_fault(FaultSite site) {
    auto& pending = fault_address[static_cast<int>(site)];
    if (!pending) return;
    std::uint64_t address = *pending;
    pending.reset();
    raise_access_violation(address);
  }
};

namespace {

using State = SimDevice::State;

class SimAdapter final : public Adapter {
 public:
  SimAdapter(std::shared_ptr<State> state, SimDevice::AdapterConfig config)
      : state_(std::move(state)), config_(std::move(config)) {}
  Result describe(AdapterDesc* desc) override {
    if (config_.describe < 0) return config_.describe;
    desc->description = config_.name;
    desc->vendor_id = config_.vendor_id;
    desc->device_id = config_.device_id;
    desc->flags = config_.flags;
    return kOk;
  }
  Result query_memory(bool local, MemoryInfo* info) override {
    if (!state_->memory) return kNoInterface;
    *info = (*state_->memory)[local ? 0 : 1];
    return kOk;
  }

 private:
  std::shared_ptr<State> state_;
  SimDevice::AdapterConfig config_;
};

class SimFence final : public Fence {
 public:
  std::uint64_t completed_value() override { return value_; }
  Result set_event_on_completion(std::uint64_t value, Waitable* event) override {
    if (event && value_ >= value) event->signal();
    return kOk;
  }
  void complete(std::uint64_t value) { value_ = value; }

 private:
  std::uint64_t value_ = 0;
};

class SimQueue final : public Queue {
 public:
  explicit SimQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // The simulated work is done at once.
  Result signal(Fence& fence, std::uint64_t value) override {
    if (Result r = state_->take(SimDevice::Op::signal)) return r;
    static_cast<SimFence&>(fence).complete(value);
    return kOk;
  }

 private:
  std::shared_ptr<State> state_;
};

class SimDeviceObject final : public Device {
 public:
  explicit SimDeviceObject(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Result removed_reason() override { return removed_; }
  Result create_command_queue(std::shared_ptr<Queue>* queue) override {
    if (Result r = state_->take(SimDevice::Op::create_command_queue)) return r;
    *queue = std::make_shared<SimQueue>(state_);
    return kOk;
  }
  Result create_fence(std::uint64_t initial, std::shared_ptr<Fence>* fence) override {
    if (Result r = state_->take(SimDevice::Op::create_fence)) return r;
    auto made = std::make_shared<SimFence>();
    made->complete(initial);
    *fence = std::move(made);
    return kOk;
  }
  Result create_descriptor_heap(HeapType type, std::uint32_t count) override {
    for (const auto& refusal : state_->refused_heaps)
      if (refusal.type == type && refusal.size == count) return refusal.code;
    return kOk;
  }
  void remove(Result reason) { removed_ = reason; }

 private:
  std::shared_ptr<State> state_;
  Result removed_ = kOk;
};

class SimBuffer final : public Resource {
 public:
  explicit SimBuffer(std::shared_ptr<wren::gfx::Surface> surface) : surface(std::move(surface)) {}
  std::shared_ptr<wren::gfx::Surface> surface;
};

class SimSwapChain final : public SwapChain {
 public:
  SimSwapChain(std::shared_ptr<State> state, int width, int height)
      : state_(std::move(state)), waitable_(Waitable::make_semaphore(1)) {
    ++state_->live_swap_chains;
    make_buffers(width, height);
  }
  ~SimSwapChain() override { --state_->live_swap_chains; }

  Result query_current_interface() override {
    return state_->take(SimDevice::Op::query_swap_chain);
  }
  Result set_maximum_frame_latency(std::uint32_t) override {
    return state_->take(SimDevice::Op::set_frame_latency);
  }
  std::shared_ptr<Waitable> frame_latency_waitable() override { return waitable_; }
  Result set_matrix_transform(const float matrix[6]) override {
    std::memcpy(state_->transform.data(), matrix, sizeof(float) * 6);
    return kOk;
  }
  std::uint32_t current_back_buffer_index() override { return index_; }
  Result resize_buffers(std::uint32_t, int width, int height) override {
    if (Result r = state_->take(SimDevice::Op::resize_buffers)) return r;
    ++state_->resizes;
    make_buffers(width, height);
    return kOk;
  }
  Result get_buffer(std::uint32_t index, std::shared_ptr<Resource>* buffer) override {
    if (Result r = state_->take(SimDevice::Op::get_buffer)) return r;
    if (index > 1 || !buffers_[index]->surface) return kFail;
    *buffer = buffers_[index];
    return kOk;
  }
  Result present(std::uint32_t, std::uint32_t) override {
    if (Result r = state_->take(SimDevice::Op::present)) return r;
    state_->last_frame = buffers_[index_]->surface;
    ++state_->presents;
    index_ ^= 1;
    if (waitable_) waitable_->signal();
    return kOk;
  }

 private:
  void make_buffers(int width, int height) {
    for (auto& buffer : buffers_)
      buffer = std::make_shared<SimBuffer>(
          std::shared_ptr<wren::gfx::Surface>(wren::gfx::Surface::make(width, height)));
    index_ = 0;
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<Waitable> waitable_;
  std::shared_ptr<SimBuffer> buffers_[2];
  std::uint32_t index_ = 0;
};

class SimContext final : public DirectContext {
 public:
  explicit SimContext(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void set_resource_cache_limit(std::uint64_t bytes) override { state_->cache_limit = bytes; }
  std::shared_ptr<wren::gfx::Surface> wrap_render_target(Resource& buffer) override {
    if (state_->take(SimDevice::Op::wrap_render_target)) return nullptr;
    return static_cast<SimBuffer&>(buffer).surface;
  }
  std::shared_ptr<wren::gfx::Surface> make_render_target(int width, int height) override {
    if (state_->take(SimDevice::Op::make_render_target)) return nullptr;
    return wren::gfx::Surface::make(width, height);
  }
  void flush_surface(wren::gfx::Surface& surface) override {
    state_->maybe_fault(SimDevice::FaultSite::flush);
    surface.pixmap();
  }
  void flush() override { state_->maybe_fault(SimDevice::FaultSite::flush); }
  void submit(bool) override { state_->maybe_fault(SimDevice::FaultSite::submit); }
  bool read_pixels(wren::gfx::Surface& surface, void* dst, std::size_t row_bytes) override {
    if (state_->take(SimDevice::Op::read_pixels)) return false;
    if (!surface.read_pixels(dst, row_bytes, wren::gfx::AlphaType::premul)) return false;
    if (state_->probe_pixel) {
      std::uint32_t v = *state_->probe_pixel;
      auto* p = static_cast<std::uint8_t*>(dst);
      p[0] = static_cast<std::uint8_t>(v >> 16);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v);
      p[3] = static_cast<std::uint8_t>(v >> 24);
    }
    return true;
  }
  void abandon() override { ++state_->abandons; }

 private:
  std::shared_ptr<State> state_;
};

class SimFactory final : public Factory {
 public:
  explicit SimFactory(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Result enum_adapters(std::uint32_t index, std::shared_ptr<Adapter>* adapter) override {
    if (index >= state_->adapters.size()) return kNotFound;
    if (!adapters_[index]) {
      adapters_[index] = std::make_shared<SimAdapter>(state_, state_->adapters[index]);
      adapter_index_[adapters_[index].get()] = index;
    }
    *adapter = adapters_[index];
    return kOk;
  }
  // One device object per adapter while it lives and works, as the platform gives it.
  Result create_device(Adapter& adapter, std::shared_ptr<Device>* device) override {
    if (Result r = state_->take(SimDevice::Op::create_device)) return r;
    std::size_t index = adapter_index_.at(&adapter);
    if (state_->devices.size() < state_->adapters.size())
      state_->devices.resize(state_->adapters.size());
    auto shared = state_->devices[index].lock();
    if (!shared || shared->removed_reason() != 0) {
      shared = std::make_shared<SimDeviceObject>(state_);
      state_->devices[index] = shared;
    }
    *device = std::move(shared);
    return kOk;
  }
  Result create_swap_chain_for_composition(Queue&, int width, int height,
                                           std::shared_ptr<SwapChain>* swap_chain) override {
    if (Result r = state_->take(SimDevice::Op::create_swap_chain)) return r;
    *swap_chain = std::make_shared<SimSwapChain>(state_, width, height);
    return kOk;
  }
  std::shared_ptr<DirectContext> make_direct_context(Adapter&, Device&, Queue&) override {
    if (state_->take(SimDevice::Op::make_context)) return nullptr;
    return std::make_shared<SimContext>(state_);
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Adapter> adapters_[16];
  std::map<const Adapter*, std::size_t> adapter_index_;
};

}  // namespace

SimDevice::SimDevice() : state_(std::make_shared<State>()) {
  state_->adapters.push_back(AdapterConfig{u"Simulated GPU"});
}

SimDevice::~SimDevice() { uninstall(); }

void SimDevice::install() {
  set_layer(this);
  installed_ = true;
}

void SimDevice::uninstall() {
  if (installed_ && &layer() == this) set_layer(nullptr);
  installed_ = false;
}

void SimDevice::set_adapters(std::vector<AdapterConfig> adapters) {
  if (adapters.size() > 16) adapters.resize(16);
  state_->adapters = std::move(adapters);
  state_->devices.clear();
}

void SimDevice::fail_next(Op op, Result code, int times) {
  state_->fail_code[static_cast<int>(op)] = code;
  state_->fail_times[static_cast<int>(op)] = times;
}

void SimDevice::remove_device(Result reason) {
  for (auto& weak : state_->devices)
    if (auto device = weak.lock()) static_cast<SimDeviceObject&>(*device).remove(reason);
}

void SimDevice::refuse_heap(HeapType type, std::uint32_t size, Result code) {
  state_->refused_heaps.push_back({type, size, code});
}

void SimDevice::set_memory(std::optional<std::array<MemoryInfo, 2>> local_and_shared) {
  state_->memory = local_and_shared;
}

void SimDevice::set_probe_pixel(std::optional<std::uint32_t> rgba) { state_->probe_pixel = rgba; }

void SimDevice::fault_in(FaultSite site, std::uint64_t address) {
  state_->fault_address[static_cast<int>(site)] = address;
}

void SimDevice::refuse_attach(bool refuse) { state_->refuse_attach = refuse; }

AttachSwapChain SimDevice::attach() {
  return [state = state_](SwapChain* swap_chain) {
    if (swap_chain && state->refuse_attach) return false;
    state->attached = swap_chain;
    return true;
  };
}

SwapChain* SimDevice::attached() const { return state_->attached; }
int SimDevice::live_swap_chains() const { return state_->live_swap_chains; }
int SimDevice::presents() const { return state_->presents; }
wren::gfx::Surface* SimDevice::last_frame() const { return state_->last_frame.get(); }
int SimDevice::resizes() const { return state_->resizes; }
int SimDevice::abandons() const { return state_->abandons; }
std::uint64_t SimDevice::cache_limit() const { return state_->cache_limit; }
std::array<float, 6> SimDevice::transform() const { return state_->transform; }

Result SimDevice::create_factory(std::shared_ptr<Factory>* factory) {
  if (Result r = state_->take(Op::create_factory)) return r;
  *factory = std::make_shared<SimFactory>(state_);
  return kOk;
}

}  // namespace wrenwin::gpu

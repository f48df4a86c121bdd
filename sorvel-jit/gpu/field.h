// A field that a kernel wrote on the device, and that stays there, in the buffers it was written
// to, until a reader on the host asks for its planes. A kernel that reads it binds those buffers.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/gpu/device.h"
#include "sorvel-jit/vocabulary.h"
#include "sorvel/value/home.h"

namespace sorvel_jit::gpu {

class DeviceField final : public value::home::Device {
 public:
  /// A buffer for each leaf, each with a word for every one of `sites` sites: an f32 for a Real,
  /// an i32 for an Int and 0 or 1 for a Bool.
  DeviceField(platform::gpu::Device& device, std::vector<platform::gpu::BufferRef> buffers,
              std::vector<value::Leaf> leaves, std::size_t sites);

  /// Real planes come back widened to F64, Int planes as I64.
  value::Planes read_planes() const override;
  const void* device() const override { return &device_; }
  std::size_t bytes() const override { return sites_ * buffers_.size() * sizeof(std::uint32_t); }

  const platform::gpu::BufferRef& buffer(std::size_t plane) const { return buffers_[plane]; }

 private:
  platform::gpu::Device& device_;
  std::vector<platform::gpu::BufferRef> buffers_;
  std::vector<value::Leaf> leaves_;
  std::size_t sites_;
};

/// The buffer that holds a plane of a field, when the field lives in a `DeviceField` on `device`.
const platform::gpu::BufferRef* resident_buffer(const value::home::Device* home,
                                                const platform::gpu::Device& device,
                                                std::size_t plane);

}  // namespace sorvel_jit::gpu

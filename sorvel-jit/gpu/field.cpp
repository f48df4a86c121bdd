#include "sorvel-jit/gpu/field.h"

#include <bit>

namespace sorvel_jit::gpu {
namespace {

using value::Leaf;

Plane plane_of(Leaf leaf, std::span<const std::uint32_t> words) {
  switch (leaf) {
    case Leaf::Real: {
      // A device computes at f32, and its Reals come back as the f32 planes the evaluator holds.
      std::vector<float> reals(words.size());
      for (std::size_t site = 0; site < words.size(); ++site) {
        reals[site] = std::bit_cast<float>(words[site]);
      }
      return Plane::of(std::move(reals));
    }
    case Leaf::Int: {
      std::vector<std::int64_t> ints(words.size());
      for (std::size_t site = 0; site < words.size(); ++site) {
        ints[site] = static_cast<std::int32_t>(words[site]);
      }
      return Plane::of(std::move(ints));
    }
    case Leaf::Bool: {
      Plane plane = Plane::uninitialized(value::PlaneKind::Bool, words.size());
      std::span<std::uint8_t> bytes = plane.writable<std::uint8_t>();
      for (std::size_t site = 0; site < words.size(); ++site) bytes[site] = words[site] != 0;
      return plane;
    }
  }
  base::unreachable("a leaf is a Real, an Int or a Bool");
}

Result<value::Planes> read_back(platform::gpu::Device& device,
                                std::span<const platform::gpu::BufferRef> buffers,
                                std::span<const Leaf> leaves, std::size_t sites) {
  auto commands = TRY(device.begin_commands());
  std::vector<platform::gpu::Readback> reads;
  for (const platform::gpu::BufferRef& buffer : buffers) {
    reads.push_back(commands->read(buffer, 0, sites * sizeof(std::uint32_t)));
  }
  TRY(commands->wait());
  value::Planes planes;
  for (std::size_t plane = 0; plane < buffers.size(); ++plane) {
    planes.push_back(plane_of(leaves[plane], commands->words<std::uint32_t>(reads[plane])));
  }
  return planes;
}

}  // namespace

DeviceField::DeviceField(platform::gpu::Device& device,
                         std::vector<platform::gpu::BufferRef> buffers,
                         std::vector<value::Leaf> leaves, std::size_t sites)
    : device_(device), buffers_(std::move(buffers)), leaves_(std::move(leaves)), sites_(sites) {}

value::Planes DeviceField::read_planes() const {
  value::home::copies::note_to_host();
  Result<value::Planes> planes = read_back(device_, buffers_, leaves_, sites_);
  // A field that cannot come back from its device is lost, and no reader could go on without it.
  if (!planes) base::unreachable(base::format("a field on the device is lost: {}", planes.error()));
  return *std::move(planes);
}

const platform::gpu::BufferRef* resident_buffer(const value::home::Device* home,
                                                const platform::gpu::Device& device,
                                                std::size_t plane) {
  const DeviceField* field = home ? home->handle<DeviceField>() : nullptr;
  if (!field || field->device() != &device) return nullptr;
  return &field->buffer(plane);
}

}  // namespace sorvel_jit::gpu

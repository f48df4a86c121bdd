#include "vistrel/mesh3d/tables.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/checked.h"
#include "vistrel/timing.h"

namespace vistrel::mesh3d {
namespace {

constexpr std::size_t word_bytes = 4;

/// Each sample as `Word`: the low half of an integer, or the nearest float. Written straight into
/// `out`, which is the memory that the upload copies from.
template <class Word>
void put_words(const value::Plane& plane, std::span<std::byte> out) {
  auto* words = reinterpret_cast<Word*>(out.data());
  plane.visit([&](auto samples) {
    std::ranges::transform(samples, words, [](auto sample) {
      if constexpr (std::is_same_v<Word, float>) {
        return value::convert<float>(sample);
      } else {
        return static_cast<Word>(value::convert<std::int64_t>(sample));
      }
    });
  });
}

}  // namespace

Result<gpu::BufferRef> Recorder::create_words(std::size_t words) const {
  const std::size_t bytes = word_bytes * TRY(base::checked_size("this mesh", {words}, word_bytes));
  const gpu::DeviceInfo& info = device.info();
  if (bytes > info.max_buffer_bytes) {
    return base::fail("this mesh needs a buffer of {} bytes, and `{}` holds at most {} in one",
                      bytes, info.name, info.max_buffer_bytes);
  }
  return device.create_buffer(bytes);
}

Result<gpu::BufferRef> Table::upload(const Recorder& recorder, std::size_t words,
                                     base::FunctionRef<void(std::span<std::byte>)> fill) {
  held_ = {};
  if (!buffer_ || buffer_->bytes() < words * word_bytes) {
    buffer_ = TRY(recorder.create_words(words));
  }
  if (words > 0) {
    const auto start = std::chrono::steady_clock::now();
    recorder.commands.write(buffer_, 0, words * word_bytes, fill);
    timing::add(timing::Phase::Upload, std::chrono::steady_clock::now() - start);
  }
  return buffer_;
}

Result<gpu::BufferRef> Table::write(const Recorder& recorder, std::span<const float> words) {
  return upload(recorder, words.size(), [&](std::span<std::byte> out) {
    std::ranges::copy(std::as_bytes(words), out.begin());
  });
}

Result<gpu::BufferRef> Table::name(const Recorder& recorder, const value::ArrayRef& field,
                                   std::size_t plane, value::Leaf wanted) {
  if (held_.get() == field.get() && held_plane_ == plane) return buffer_;

  const value::Plane& samples = field->plane(plane);
  TRY(upload(recorder, samples.size(), [&](std::span<std::byte> out) {
    if (wanted == value::Leaf::Int) {
      put_words<std::uint32_t>(samples, out);
    } else {
      put_words<float>(samples, out);
    }
  }));
  held_ = field;
  held_plane_ = plane;
  return buffer_;
}

Result<Anchors> SiteTables::name_anchors(const Recorder& recorder, const value::ArrayRef& positions,
                                         std::size_t dim) {
  Anchors anchors;
  for (std::size_t axis = 0; axis < anchors.size(); ++axis) {
    anchors[axis] = axis < dim ? TRY(axes[axis].name(recorder, positions, axis, value::Leaf::Real))
                               : anchors[dim - 1];
  }
  return anchors;
}

Result<Colors> SiteTables::name_colors(const Recorder& recorder, const value::ArrayRef& colors) {
  Colors named{.sites = static_cast<std::uint32_t>(colors->count())};
  for (std::size_t plane = 0; plane < channels.size(); ++plane) {
    named.planes[plane] = TRY(channels[plane].name(recorder, colors, plane, value::Leaf::Real));
  }
  return named;
}

Result<> Residencies::Residency::fill_from_part(const Recorder& recorder,
                                                const mesh::CloudPart& part) {
  tables = {};
  tables.anchors = TRY(sites.name_anchors(recorder, part.at, 3));
  tables.sizes = TRY(sizes.name(recorder, part.size, 0, value::Leaf::Real));
  tables.size_count = part.size->count();
  if (own_colors) {
    tables.colors = TRY(sites.name_colors(recorder, std::get<value::ArrayRef>(part.color)));
  }
  return {};
}

Result<> Residencies::Residency::fill_from_parts(const Recorder& recorder) {
  const std::vector<std::vector<float>> planes = cloud.planes(own_colors);
  auto plane = planes.begin();
  tables = {};
  for (std::size_t axis = 0; axis < sites.axes.size(); ++axis) {
    tables.anchors[axis] = TRY(sites.axes[axis].write(recorder, *plane++));
  }
  tables.sizes = TRY(sizes.write(recorder, *plane++));
  tables.size_count = cloud.points();
  if (!own_colors) return {};

  for (std::size_t channel = 0; channel < sites.channels.size(); ++channel) {
    tables.colors.planes[channel] = TRY(sites.channels[channel].write(recorder, *plane++));
  }
  tables.colors.sites = cloud.points();
  return {};
}

Result<CloudTables> Residencies::tables(const Recorder& recorder, std::size_t item,
                                        const mesh::CloudBufs& cloud, bool own_colors,
                                        std::uint64_t tick) {
  for (Residency& residency : residencies_) std::erase(residency.users, item);

  auto chosen = std::ranges::find_if(residencies_, [&](const Residency& residency) {
    return residency.own_colors == own_colors && residency.cloud.same(cloud, own_colors);
  });
  if (chosen == residencies_.end()) {
    chosen = std::ranges::find_if(
        residencies_, [](const Residency& residency) { return residency.users.empty(); });
    if (chosen == residencies_.end()) chosen = residencies_.emplace(residencies_.end());
    chosen->cloud = cloud;
    chosen->own_colors = own_colors;
    Result<> filled = cloud.parts.size() == 1 ? chosen->fill_from_part(recorder, cloud.parts[0])
                                              : chosen->fill_from_parts(recorder);
    if (!filled) {
      residencies_.erase(chosen);
      return base::Failure(std::move(filled).error());
    }
  }
  chosen->users.push_back(item);
  chosen->last = tick;
  return chosen->tables;
}

void Residencies::forget_before(std::uint64_t tick) {
  std::erase_if(residencies_, [&](const Residency& residency) { return residency.last < tick; });
}

Result<gpu::BindingsRef> KeptBindings::bind(gpu::Device& device, const gpu::ShaderRef& shader,
                                            std::vector<gpu::Resource> resources) {
  if (!bindings_ || resources != resources_) {
    bindings_ = TRY(device.create_bindings(shader, resources));
    resources_ = std::move(resources);
  }
  return bindings_;
}

}  // namespace vistrel::mesh3d

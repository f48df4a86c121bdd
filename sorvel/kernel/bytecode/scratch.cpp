#include "sorvel/kernel/bytecode/scratch.h"

#include <algorithm>
#include <utility>

#include "base/checked.h"
#include "base/memory.h"

namespace sorvel::kernel::bytecode {
namespace {

/// A shorter plane keeps its sample in its handle, which moves.
constexpr std::int64_t least_samples = 2;

}  // namespace

const void* Scratch::allocate(value::PlaneKind kind, std::int64_t count) {
  auto samples = static_cast<std::size_t>(std::max(count, least_samples));
  auto tightest = idle_.lower_bound({kind, samples});
  if (tightest == idle_.end() || tightest->first.first != kind) return grow(kind, samples);
  const void* found = tightest->second;
  buffers_.at(found).entry = idle_.extract(tightest);
  return found;
}

const void* Scratch::grow(value::PlaneKind kind, std::size_t count) {
  // The new buffer serves whatever an idle one of its kind did, so the pool need not keep both.
  auto outgrown = idle_.lower_bound({kind, 0});
  if (outgrown != idle_.end() && outgrown->first.first == kind)
    drop(buffers_.find(outgrown->second));

  std::size_t fresh = base::saturating_mul(count, value::element_bytes(kind));
  // The buffers held already count among what the system no longer has free.
  if (base::saturating_add(held_bytes_, fresh) > base::memory_bytes() ||
      !base::can_allocate(fresh)) {
    return nullptr;
  }
  value::Plane plane = value::Plane::uninitialized(kind, count);
  held_bytes_ += plane.bytes();
  const void* samples = plane.data();
  Idle::node_type entry = idle_.extract(idle_.emplace(std::pair(kind, count), samples));
  return buffers_.emplace(samples, Buffer{std::move(plane), std::move(entry)})
      .first->second.plane.data();
}

void Scratch::make_idle(Buffer& buffer) {
  auto* entry = std::get_if<Idle::node_type>(&buffer.entry);
  if (!entry) return;
  Idle::iterator placed = idle_.insert(std::move(*entry));
  buffer.entry = placed;
}

void Scratch::drop(std::unordered_map<const void*, Buffer>::iterator buffer) {
  if (const auto* placed = std::get_if<Idle::iterator>(&buffer->second.entry)) idle_.erase(*placed);
  held_bytes_ -= buffer->second.plane.bytes();
  buffers_.erase(buffer);
}

void Scratch::release(const void* samples) {
  auto found = buffers_.find(samples);
  if (found != buffers_.end()) make_idle(found->second);
}

void Scratch::release_all() {
  for (auto& [samples, buffer] : buffers_) make_idle(buffer);
}

std::optional<value::Plane> Scratch::take(const void* samples, std::size_t count) {
  auto found = buffers_.find(samples);
  if (found == buffers_.end() || found->second.plane.size() != count) return std::nullopt;
  value::Plane plane = found->second.plane;
  drop(found);
  return plane;
}

const void* SharedScratch::allocate(std::size_t index, value::PlaneKind kind, std::int64_t count) {
  std::scoped_lock lock(mutex_);
  if (index < made_.size()) return made_[index];
  const void* made = scratch_.allocate(kind, count);
  if (made) made_.push_back(made);
  return made;
}

void SharedScratch::release_all() {
  std::scoped_lock lock(mutex_);
  scratch_.release_all();
  made_.clear();
}

std::optional<value::Plane> SharedScratch::take(const void* samples, std::size_t count) {
  std::scoped_lock lock(mutex_);
  return scratch_.take(samples, count);
}

}  // namespace sorvel::kernel::bytecode

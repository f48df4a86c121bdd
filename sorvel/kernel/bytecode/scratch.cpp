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
  Buffer* tightest = nullptr;
  for (Buffer& buffer : buffers_) {
    bool fits = !buffer.in_use && buffer.plane.kind() == kind && buffer.plane.size() >= samples;
    if (fits && (!tightest || buffer.plane.size() < tightest->plane.size())) tightest = &buffer;
  }
  if (!tightest) return grow(kind, samples);
  tightest->in_use = true;
  return tightest->plane.data();
}

const void* Scratch::grow(value::PlaneKind kind, std::size_t count) {
  // The new buffer serves whatever an idle one of its kind did, so the pool need not keep both.
  auto outgrown = std::ranges::find_if(buffers_, [&](const Buffer& buffer) {
    return !buffer.in_use && buffer.plane.kind() == kind;
  });
  if (outgrown != buffers_.end()) buffers_.erase(outgrown);

  std::size_t fresh = base::saturating_mul(count, value::element_bytes(kind));
  std::size_t bytes = fresh;
  for (const Buffer& buffer : buffers_) bytes = base::saturating_add(bytes, buffer.plane.bytes());
  // The buffers held already count among what the system no longer has free.
  if (bytes > base::memory_bytes() || !base::can_allocate(fresh)) return nullptr;
  buffers_.push_back({value::Plane::uninitialized(kind, count), true});
  return buffers_.back().plane.data();
}

void Scratch::release(const void* samples) {
  for (Buffer& buffer : buffers_) {
    if (buffer.plane.data() == samples) buffer.in_use = false;
  }
}

void Scratch::release_all() {
  for (Buffer& buffer : buffers_) buffer.in_use = false;
}

std::optional<value::Plane> Scratch::take(const void* samples, std::size_t count) {
  auto found = std::ranges::find_if(buffers_, [&](const Buffer& buffer) {
    return buffer.plane.data() == samples && buffer.plane.size() == count;
  });
  if (found == buffers_.end()) return std::nullopt;
  value::Plane plane = std::move(found->plane);
  buffers_.erase(found);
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

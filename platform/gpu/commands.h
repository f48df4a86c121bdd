// Work for the GPU: recorded, submitted once, and then polled or awaited.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/function_ref.h"
#include "base/id.h"
#include "base/result.h"
#include "platform/gpu/resources.h"

namespace platform::gpu {

/// Every device accepts the multiples of this as a `uniform_offset`.
inline constexpr std::uint32_t uniform_alignment = 256;

/// The pixels that a draw may touch, from the top left corner. It is cut to the image.
struct Scissor {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = UINT32_MAX;
  std::uint32_t height = UINT32_MAX;
};

struct Draw {
  PipelineRef pipeline;
  BindingsRef bindings;
  /// When set, its first `vertices` 32-bit words name the vertices to draw, which are shaded once
  /// for all the primitives that share them.
  BufferRef indexes;
  std::uint32_t vertices = 0;
  std::uint32_t instances = 1;
  Scissor scissor = {};
};

/// Names bytes that a command list reads back.
using Readback = base::Id<struct ReadbackTag>;

/// Commands run in order, and each sees all that earlier commands and earlier submissions wrote.
/// Recording reports nothing: the first failure, such as a range outside its buffer or a lack of
/// memory, voids the list and is the answer of `submit`. Dropping a list never blocks, and does
/// not stop submitted work. Offsets and lengths in buffers are bytes, in multiples of four.
class CommandList {
 public:
  virtual ~CommandList() = default;

  /// Copies into `buffer` at `offset` the `length` bytes that `fill` writes into memory of the
  /// list's own, so that they need no copy beforehand. Unless the list is void, `fill` runs at
  /// once.
  virtual void write(const BufferRef& buffer, std::size_t offset, std::size_t length,
                     base::FunctionRef<void(std::span<std::byte>)> fill) = 0;
  /// Copies `bytes` at once, so the caller may reuse them.
  void write(const BufferRef& buffer, std::size_t offset, std::span<const std::byte> bytes) {
    write(buffer, offset, bytes.size(),
          [&](std::span<std::byte> staged) { std::ranges::copy(bytes, staged.begin()); });
  }
  virtual void zero(const BufferRef& buffer, std::size_t offset, std::size_t length) = 0;
  /// Copies the first `length` bytes between two different buffers.
  virtual void copy(const BufferRef& from, const BufferRef& to, std::size_t length) = 0;
  virtual Readback read(const BufferRef& buffer, std::size_t offset, std::size_t length) = 0;

  /// Runs a row of workgroups. The uniform binding with the lowest number reads from
  /// `uniform_offset` in its buffer.
  virtual void dispatch(const PipelineRef& pipeline, const BindingsRef& bindings,
                        std::uint32_t workgroups, std::uint32_t uniform_offset = 0) = 0;

  /// Replaces a whole colour image. Rows run from the top, without padding.
  virtual void write(const ImageRef& image, std::span<const std::uint32_t> pixels) = 0;
  /// Reads a whole colour image, in the form that `write` takes.
  virtual Readback read(const ImageRef& image) = 0;

  /// Clears `depth` to 1 and draws over what `color` holds. The two have the same size.
  virtual void draw(const ImageRef& color, const ImageRef& depth, std::span<const Draw> draws) = 0;
  /// Lays the colour image `overlay` over another of the same size.
  virtual void blend(const ImageRef& color, const ImageRef& overlay) = 0;

  /// Starts the work. Nothing more may be recorded.
  virtual Result<> submit() = 0;
  /// Whether `wait` would return at once.
  virtual bool finished() = 0;
  /// Blocks until the work is done, after submitting it if that has not happened. Also fails when
  /// a software device has cut the loops of a dispatch short, which leaves its results wrong.
  virtual Result<> wait() = 0;
  /// Valid from a successful `wait` until the list is dropped, and aligned for any word.
  virtual std::span<const std::byte> bytes(Readback readback) const = 0;

  template <class Word>
  std::span<const Word> words(Readback readback) const {
    const std::span<const std::byte> raw = bytes(readback);
    return {reinterpret_cast<const Word*>(raw.data()), raw.size() / sizeof(Word)};
  }
};

}  // namespace platform::gpu

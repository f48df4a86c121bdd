// Writes a unit's statements into its open blocks, each block with the scratch planes that were
// allocated in it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "base/id.h"
#include "base/result.h"
#include "sorvel/kernel/lower/builders.h"

namespace sorvel::kernel::lower {

/// Names a frame for as long as the lowering runs, also once it has closed.
using FrameId = base::Id<struct FrameTag>;

class Emitter {
 public:
  explicit Emitter(Builder& build) : build_(build) {}

  void emit(Stmt statement) { frames_.back().block.push_back(std::move(statement)); }

  /// Defines a register of the value's carrier.
  Reg variable(std::string name, Ex value);
  /// The read of such a register, for one that never changes.
  Ex let(std::string name, Ex value) { return build_.r(variable(std::move(name), value)); }
  /// As `let`, but a constant or the read of a register stands for itself.
  Ex atom(std::string name, Ex value);
  void assign(Reg target, Ex value) { emit(stmt::Assign{target, value}); }

  /// A scratch plane of `count` samples of the carrier `sample`, freed with the innermost frame.
  Ex alloc(std::string name, Ty sample, Ex count);

  /// What `body` emits in a frame of its own, followed by the release of its scratch planes.
  Block scope(base::FunctionRef<void()> body);
  Result<Block> try_scope(base::FunctionRef<Result<>()> body);

  /// Emits a map over `count` sites, whose body is what `body` emits for the position it is given.
  void for_each_site(std::string index_name, Ex count, base::FunctionRef<void(Ex)> body);

  /// The position of the innermost frame; the unit's body is at 0.
  std::size_t depth() const { return frames_.size() - 1; }
  /// Runs `body` with the frame at `depth` innermost, so that what it emits comes before the loops
  /// that are being built inside that frame.
  void at_depth(std::size_t depth, base::FunctionRef<void()> body);

  Block& block() { return frames_.back().block; }
  /// The planes that the innermost frame has yet to free, in the order of their allocation.
  std::vector<Reg>& scratch() { return frames_.back().scratch; }
  Block releases() const;

  /// Frees the scratch planes that are left, and makes the outermost block the unit's body.
  void finish();

  FrameId innermost_frame() const { return frames_.back().id; }
  /// None once the frame has closed.
  std::optional<std::size_t> depth_of_frame(FrameId frame) const;

 private:
  struct Frame {
    FrameId id;
    Block block = {};
    std::vector<Reg> scratch = {};
  };

  Builder& build_;
  std::vector<Frame> frames_ = {Frame{FrameId(0)}};
  std::size_t frame_count_ = 0;
};

}  // namespace sorvel::kernel::lower

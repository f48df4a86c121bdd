// The state of one unit's lowering, and the operations on which every node's lowering is built.
//
// A kernel computes both arms of an `if`, so a node also runs where the document does not read it.
// There its guard is false: it must not fail, and it must stay inside its planes, but its value may
// be anything. One invariant holds even so: a field's count is the volume of its box, and each of
// its planes holds that many samples.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "sorvel/kernel/kinds/table.h"
#include "sorvel/kernel/lower/arms.h"
#include "sorvel/kernel/lower/builders.h"

namespace sorvel::kernel::lower {

using kinds::KernelKind;

/// The name of a register of `node`: "t7" or, with indices, "t7_0_2".
std::string reg_name(std::string_view prefix, NodeId node,
                     std::initializer_list<std::size_t> indices = {});

/// The single value of these leaves.
Val single_value(std::vector<Ex> leaves);

class Lowering : public Builder {
 public:
  /// The unit's ports are complete. `port_fed` gives the slot of each cut.
  Lowering(Unit& unit, kinds::Kinds& kinds, std::unordered_map<NodeId, Slot> port_fed = {});

  const Graph& graph;
  kinds::Kinds& kinds;
  const std::unordered_map<NodeId, Slot> port_fed;

  ArmMap guards;   ///< Under which each node of the present level is read.
  ArmMap demands;  ///< Under which each node must not be `none`.
  Arms arms;       ///< Of the node that is being lowered.

  /// Inside a site chain, the position at which fields are read.
  std::optional<Ex> chain_site;
  /// Inside a site chain, the number of its sites.
  std::optional<Ex> chain_count;
  std::size_t binder_depth = 0;

  Slot slot_of(std::string_view port) const;

  // Frames: the open blocks, each with the scratch planes that were allocated in it.

  void emit(Stmt statement) { frames_.back().block.push_back(std::move(statement)); }

  /// Defines a register of the value's carrier.
  Reg variable(std::string name, Ex value);
  /// The read of such a register, for one that never changes.
  Ex let(std::string name, Ex value) { return r(variable(std::move(name), value)); }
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
  Result<> finish();

  // Values.

  /// Replaces any earlier value. It can be read for as long as the innermost frame is open.
  void bind(NodeId node, Val value);
  void forget(NodeId node);

  /// The depth of the frame in which `node` was bound; none once that frame has closed.
  std::optional<std::size_t> depth_of(NodeId node) const;
  Val value_of(NodeId node) const;
  val::Field field_of(NodeId node) const;

  const value::Elem& elem_of(NodeId node) const { return kinds.elem(kinds.of(node)); }
  /// The carrier of each of a node's leaves.
  std::vector<Ty> carriers(NodeId node) const;

  /// One leaf of a node; of a field, at the chain's site. A value of one leaf broadcasts.
  Ex at(NodeId node, std::size_t leaf = 0);
  Ex real_at(NodeId node, std::size_t leaf = 0) { return conv(at(node, leaf), Ty::Real); }
  Ex int_at(NodeId node, std::size_t leaf = 0) { return conv(at(node, leaf), Ty::Int); }
  Ex truth_at(NodeId node) { return conv(at(node), Ty::Bool); }

  /// Binds a single value, or a field's value at the chain's site, to a register for each leaf.
  /// `produce` is asked for the leaves in order, and each is converted to the node's carrier.
  void put(NodeId node, base::FunctionRef<Ex(std::size_t)> produce);
  void put(NodeId node, Ex only_leaf);

  Ex zero(Ty carrier) { return carrier == Ty::Int ? integer(0) : real(0.0); }
  /// `next` alone when there is nothing `so_far`.
  Ex join(BOp op, std::optional<Ex> so_far, Ex next) {
    return so_far ? bin(op, *so_far, next) : next;
  }
  std::optional<std::int64_t> constant(Ex expression) const;

  // Guards and checks.

  /// The arms as a condition, or none where they always hold. A literal that cannot be read here
  /// is left out, so the condition holds at least wherever the arms do.
  std::optional<Ex> arms_ex(const Arms& stated);
  /// Whether `arms_ex` holds exactly where the arms do.
  bool arms_whole(const Arms& stated) const;
  std::optional<Ex> guard() { return arms_ex(arms); }

  /// `value` where the guard holds, and `otherwise` elsewhere.
  Ex when_read(Ex value, Ex otherwise);

  /// These fail only where the guard holds. Without a text, the code's own sentence serves.
  void check(Ex condition, FailCode code, std::string text = {});
  Ex ring(std::string name, RingOp op, Ex left, Ex right, std::string text = {});

  /// Fails with the text of `call`, a `refuse`, where the guard holds and `condition` is `truth`.
  Result<> refusal(NodeId call, NodeId condition, bool truth);

  // Absence.

  /// Whether a node that may be `none` holds a value; none for any other node.
  std::optional<Ex> presence(NodeId node) const;
  void set_presence(NodeId node, Ex present) { presence_[node] = present; }

  /// Fails where `node` is `none` and `under` holds. It places no check twice in one frame.
  void check_present(NodeId node, const Arms& under);

 private:
  using FrameId = std::size_t;

  struct Frame {
    FrameId id;
    Block block = {};
    std::vector<Reg> scratch = {};
  };

  struct Bound {
    Val value;
    FrameId frame;
  };

  std::optional<std::size_t> depth_of_frame(FrameId frame) const;

  std::vector<Frame> frames_ = {Frame{0}};
  FrameId frame_count_ = 0;
  std::unordered_map<NodeId, Bound> vals_;
  std::unordered_map<NodeId, Ex> presence_;
  std::map<std::pair<Ex, std::optional<Ex>>, FrameId> absence_checked_;  ///< Presence and guard.
};

}  // namespace sorvel::kernel::lower

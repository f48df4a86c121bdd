#include "sorvel/kernel/lower/nodes/comprehensions.h"

#include <algorithm>

#include "sorvel/graph/queries.h"
#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/levels.h"
#include "sorvel/kernel/lower/nodes/planes.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;

/// The first item and the step of a List written whole of Int constants that rise or fall by one
/// step, such as a List of indices; none for any other collection.
std::optional<std::pair<std::int64_t, std::int64_t>> progression(const Graph& graph,
                                                                 NodeId collection) {
  const auto* list = graph.as<Op::List>(collection);
  if (!list || list->items.size() < 2) return std::nullopt;
  std::vector<std::int64_t> items;
  for (NodeId item : list->items) {
    const auto* constant = graph.as<Op::Int>(item);
    if (!constant) return std::nullopt;
    items.push_back(constant->value);
  }
  std::int64_t step = 0;
  if (__builtin_sub_overflow(items[1], items[0], &step)) return std::nullopt;
  for (std::size_t i = 1; i < items.size(); ++i) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(items[i], items[i - 1], &difference) || difference != step) {
      return std::nullopt;
    }
  }
  return std::pair(items[0], step);
}

/// The sites that one body paints.
struct Piece {
  NodeId body;
  std::string key;  ///< Ends the names of its registers.
  Box box;
  Ex count = {};
};

class Comprehension {
 public:
  Comprehension(Lowering& lowering, NodeId node, const Op::Comprehension& op)
      : lowering_(lowering), node_(node), op_(op), header_{op.body, reg_name("", node), {}} {}

  Result<> lower() {
    std::vector<Piece> pieces = walks_field() ? read_field() : read_boxes();
    planes_ = alloc_planes(lowering_, "t", node_, header_.count);
    for (std::size_t a = 0; a < header_.box.size(); ++a) {
      coordinates_.push_back(lowering_.build.reg(reg_name("b", node_, {a}), Ty::Int));
    }
    {
      auto bound = lowering_.context.kinds.enter(op_.base, node_);
      for (const Piece& piece : pieces) TRY(paint(piece));
    }
    // A List counts from 0, wherever the range that it was built over starts.
    lowering_.bindings.bind(node_, op_.each
                                       ? series(lowering_, planes_, header_.count, true)
                                       : val::Field{planes_, header_.count, header_.box, true});
    return {};
  }

 private:
  bool walks_field() const {
    if (graph::walks_in_lockstep(op_)) return true;
    if (lowering_.context.graph.is<Op::Range>(op_.domain)) return false;
    if (lowering_.context.graph.is<Op::List>(op_.domain) &&
        !graph::each_walks_items(lowering_.context.graph, op_.each, op_.domain)) {
      return false;
    }
    std::optional<KernelKind> kind = lowering_.context.kinds.get(op_.domain);
    return kind && kind->is_field();
  }

  /// Fields walked in lockstep stand over one box; where they may not, the walk runs only where
  /// the check that they do holds.
  std::vector<Piece> read_field() {
    std::vector<NodeId> collections = graph::walks_in_lockstep(op_)
                                          ? graph::list_items(lowering_.context.graph, op_.domain)
                                          : std::vector<NodeId>{op_.domain};
    for (NodeId collection : collections) {
      progressions_.push_back(progression(lowering_.context.graph, collection));
      walked_.push_back(progressions_.back() ? indices(collection)
                                             : lowering_.bindings.field_of(collection));
    }
    header_.box = walked_.front().box;
    bool checked = false;
    for (const val::Field& field : std::span(walked_).subspan(1)) {
      checked |= check_same_box(lowering_, header_.box, field.box,
                                "`for`: a lockstep walk covers one box (R:located-field)");
    }
    if (checked) header_.box = box_when_read(lowering_, header_.key, header_.box);
    header_.count =
        checked ? site_count(lowering_, header_.key, header_.box) : walked_.front().count;
    return {header_};
  }

  /// A List of indices as a field without planes: its items are worked out from their places.
  val::Field indices(NodeId collection) {
    Ex count = lowering_.build.integer(
        static_cast<std::int64_t>(lowering_.context.graph.as<Op::List>(collection)->items.size()));
    return {{}, count, {{lowering_.build.integer(0), count}}};
  }

  std::vector<Piece> read_boxes() {
    header_.box = box_axes(lowering_, header_.key, op_.domain);
    std::vector<Piece> clauses;
    for (const graph::Clause& clause : op_.clauses) {
      std::string key = base::format("{}c{}", header_.key, clauses.size());
      clauses.push_back({clause.body, key, box_axes(lowering_, key, clause.box)});
    }
    bool can_fail = !clauses.empty() || !is_constant(lowering_, header_.box);
    auto size = [&](Piece& piece) {
      if (can_fail) piece.box = box_when_read(lowering_, piece.key, piece.box);
      piece.count = site_count(lowering_, piece.key, piece.box);
    };
    size(header_);
    if (clauses.empty()) return {header_};
    std::ranges::for_each(clauses, size);
    check_tiling(clauses);
    return clauses;
  }

  /// Whether `axis` ends at or before `coordinate`. An axis may end at 2⁶³, which no Int holds,
  /// so the distance to `coordinate` is weighed instead; where it is negative, it is 2⁶³ or more.
  Ex ends_by(Axis axis, Ex coordinate) {
    auto& build = lowering_.build;
    Ex distance = build.bin(ISub, coordinate, axis.start);
    return build.bin(And, build.bin(ILe, axis.start, coordinate),
                     build.bin(Or, build.bin(ILt, distance, build.integer(0)),
                               build.bin(IGe, distance, axis.extent)));
  }

  /// Disjoint boxes inside the header's cannot hold more sites than it, so their sum is exact.
  void check_tiling(std::span<const Piece> clauses) {
    for (const Piece& clause : clauses) check_inside(clause.box);
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      for (const Piece& earlier : clauses.first(i)) check_disjoint(clauses[i], earlier);
    }
    std::optional<Ex> painted;
    for (const Piece& clause : clauses) painted = lowering_.build.join(IAdd, painted, clause.count);
    lowering_.guards.check(lowering_.build.bin(IEq, *painted, header_.count),
                           FailCode::ClauseBoxes);
  }

  void check_inside(const Box& box) {
    for (std::size_t a = 0; a < box.size(); ++a) {
      Axis outer = header_.box[a];
      auto& build = lowering_.build;
      // The clause's first site lies that far into the header's axis, and its sites end within.
      Ex skipped = build.bin(ISub, box[a].start, outer.start);
      Ex room = build.bin(ISub, outer.extent, box[a].extent);
      Ex inside = build.bin(
          And, build.bin(IGe, box[a].start, outer.start),
          build.bin(And, build.bin(IGe, skipped, build.integer(0)), build.bin(ILe, skipped, room)));
      Ex is_empty = lowering_.build.bin(IEq, box[a].extent, lowering_.build.integer(0));
      lowering_.guards.check(lowering_.build.bin(Or, is_empty, inside), FailCode::ClauseBoxes);
    }
  }

  void check_disjoint(const Piece& first, const Piece& second) {
    Ex apart =
        lowering_.build.bin(Or, lowering_.build.bin(IEq, first.count, lowering_.build.integer(0)),
                            lowering_.build.bin(IEq, second.count, lowering_.build.integer(0)));
    for (std::size_t a = 0; a < first.box.size(); ++a) {
      apart = lowering_.build.bin(Or, apart, ends_by(first.box[a], second.box[a].start));
      apart = lowering_.build.bin(Or, apart, ends_by(second.box[a], first.box[a].start));
    }
    lowering_.guards.check(apart, FailCode::ClauseBoxes);
  }

  Val slot_value(const Op::Slot& slot, Ex position) {
    if (slot.role == graph::SlotRole::Coordinate && walked_.empty()) {
      return val::Num{lowering_.build.r(coordinates_[slot.position])};
    }
    std::vector<Ex> leaves;
    if (slot.role == graph::SlotRole::Coordinate) {
      // A name for each column of a table's row.
      const value::ProductDef& row = *lowering_.context.elem_of(op_.domain).product_def();
      for (std::size_t j = row.offset(slot.position); j < row.offset(slot.position + 1); ++j) {
        leaves.push_back(lowering_.emitter.let(
            reg_name("e", node_, {j}), lowering_.build.load(walked_[0].planes[j], position)));
      }
    } else if (auto rising = walked_.empty() ? std::nullopt : progressions_.at(slot.position)) {
      // An item of such a List is worked out from its place, which the ranges of the place bound.
      Ex step = lowering_.build.bin(IMul, lowering_.build.integer(rising->second), position);
      Ex item = lowering_.build.bin(IAdd, lowering_.build.integer(rising->first), step);
      leaves.push_back(lowering_.emitter.let(reg_name("e", node_, {0}), item));
    } else if (!walked_.empty()) {
      for (Ex plane : walked_.at(slot.position).planes) {
        leaves.push_back(lowering_.emitter.let(reg_name("e", node_, {leaves.size()}),
                                               lowering_.build.load(plane, position)));
      }
    } else {
      for (Reg coordinate : coordinates_) leaves.push_back(lowering_.build.r(coordinate));
    }
    return single_value(std::move(leaves));
  }

  Result<> paint(const Piece& piece) {
    stmt::MapBox loop{{}, piece.count, lowering_.build.reg("o" + piece.key, Ty::Int), {}};
    std::vector<Ex> site;
    for (std::size_t a = 0; a < piece.box.size(); ++a) {
      Reg variable = lowering_.build.reg(base::format("x{}_{}", piece.key, a), Ty::Int);
      loop.axes.push_back({piece.box[a], variable, coordinates_[a]});
      site.push_back(lowering_.build.r(variable));
    }
    loop.body = TRY(lowering_.emitter.try_scope([&]() -> Result<> {
      Ex position = lowering_.build.r(loop.site);
      TRY(open_at(lowering_, op_.base, piece.body,
                  [&](NodeId, const Op::Slot& slot) { return slot_value(slot, position); }));
      if (!op_.clauses.empty())
        position = lowering_.emitter.let("q" + piece.key, row_major(lowering_, site, header_.box));
      store_site(lowering_, planes_, position,
                 [&](std::size_t j) { return lowering_.values.at(piece.body, j); });
      return {};
    }));
    lowering_.emitter.emit(std::move(loop));
    return {};
  }

  Lowering& lowering_;
  NodeId node_;
  const Op::Comprehension& op_;
  Piece header_;
  std::vector<val::Field> walked_;  ///< One for each binder, where the walk takes samples.
  /// For each walked collection, its first item and step where it is a List of Ints that rise or
  /// fall by a step.
  std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> progressions_;
  std::vector<Ex> planes_;
  std::vector<Reg> coordinates_;
};

}  // namespace

Result<> comprehension(Lowering& lowering, NodeId node, const Op::Comprehension& op) {
  return Comprehension(lowering, node, op).lower();
}

}  // namespace sorvel::kernel::lower

#include "sorvel/kernel/lower/make_serial.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "base/checked.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

class SerialRewrite : Builder {
 public:
  /// Without `ends`, for a statement whose unit's other statements may be moved out: only its
  /// constants prove an axis's end.
  explicit SerialRewrite(Unit& unit, Differences ends = {}, OuterAxes axes = OuterAxes::AsWritten)
      : Builder(unit), ends_(std::move(ends)), axes_(axes) {}

  void rewrite(Block& block) {
    if (!std::ranges::any_of(block, is_map_form)) {
      for (Stmt& statement : block) rewrite_inside(statement);
      return;
    }
    Block serial;
    serial.reserve(block.size());
    for (Stmt& statement : block) {
      rewrite_inside(statement);
      append(std::move(statement), serial);
    }
    block = std::move(serial);
  }

  void rewrite_inside(Stmt& statement) {
    bool loops = is_map_form(statement) || holds_loop(statement);
    loops_around_ += loops;
    for (Block* inner : blocks(statement)) rewrite(*inner);
    loops_around_ -= loops;
  }

  void append(Stmt statement, Block& out) {
    if (auto* map = statement.as<stmt::MapFor>()) {
      out.push_back(stmt::For{map->variable, integer(0), map->count, std::move(map->body)});
    } else if (auto* box = statement.as<stmt::MapBox>()) {
      out.push_back(stmt::Let{box->site, integer(0)});
      for (Stmt& loop : loop_nest(std::move(*box))) out.push_back(std::move(loop));
    } else if (auto* reduce = statement.as<stmt::MapReduce>()) {
      out.push_back(stmt::For{reduce->variable, integer(0), reduce->count, update(*reduce)});
    } else if (auto* arg = statement.as<stmt::MapArg>()) {
      out.push_back(stmt::For{arg->variable, integer(0), arg->count, update(*arg)});
    } else {
      out.push_back(std::move(statement));
    }
  }

  Block update(const stmt::MapReduce& map) {
    Block body;
    for (const auto& lane : map.lanes) body.push_back(update(map, lane));
    return body;
  }

  Block update(const stmt::MapArg& map) {
    Ex flag = r(map.flag);
    Ex index = r(map.variable);
    return {stmt::Let{map.flag, arg_better(*this, map)},
            stmt::Assign{map.best, sel(flag, map.value, r(map.best))},
            stmt::Assign{map.best_index, sel(flag, index, r(map.best_index))}};
  }

 private:
  Stmt update(const stmt::MapReduce& map, const stmt::MapReduce::Lane& lane) {
    Ex so_far = r(lane.accumulator);
    bool over_ints = ty_of(so_far) == Ty::Int;
    if (map.reduction == Reduction::Sum) {
      if (!over_ints) return stmt::Assign{lane.accumulator, bin(BOp::Add, so_far, lane.value)};
      if (lane.tally) return stmt::Assign{lane.accumulator, bin(BOp::IAdd, so_far, lane.value)};
      return stmt::Ring{.op = RingOp::Add,
                        .reg = lane.accumulator,
                        .left = so_far,
                        .right = lane.value,
                        .sentence = map.sentence,
                        .declare = false};
    }
    bool minimum = map.reduction == Reduction::Min;
    if (!over_ints) {
      return stmt::Assign{lane.accumulator,
                          call(minimum ? Fun::Min : Fun::Max, so_far, lane.value)};
    }
    Ex better = bin(minimum ? BOp::ILt : BOp::IGt, lane.value, so_far);
    return stmt::Assign{lane.accumulator, sel(better, lane.value, so_far)};
  }

  Block loop_nest(stmt::MapBox map) {
    std::vector<stmt::MapBox::LoopAxis>& axes = map.axes;
    if (axes.size() > 1) {
      map.body.push_back(stmt::Assign{map.site, bin(BOp::IAdd, r(map.site), integer(1))});
    }
    auto fewest_unpaired = static_cast<std::int64_t>(least_share_blocks);
    std::optional<std::int64_t> layers =
        axes.size() < 3 ? std::nullopt : folded(axes[0].range.extent);
    std::optional<std::int64_t> rows =
        axes.size() < 3 ? std::nullopt : folded(axes[1].range.extent);
    if (axes_ != OuterAxes::Paired || loops_around_ > 0 || axes.size() < 3 ||
        (layers && *layers >= fewest_unpaired)) {
      return plain_nest(axes, std::move(map.body), map.site);
    }
    if (layers && rows) {
      bool pairs_fit = base::checked_mul(*layers, *rows).has_value();
      return pairs_fit ? paired_nest(axes, std::move(map.body), map.site)
                       : plain_nest(axes, std::move(map.body), map.site);
    }
    // The box is known only as the unit runs, so the run chooses the nest by its extents; the
    // bound on the rows keeps the count of pairs within the Ints.
    Ex short_enough = bin(BOp::ILt, axes[0].range.extent, integer(fewest_unpaired));
    Ex pairs_fit = bin(BOp::ILe, axes[1].range.extent,
                       integer(std::numeric_limits<std::int64_t>::max() / fewest_unpaired));
    Block paired = paired_nest(axes, map.body, map.site);
    Block plain = plain_nest(axes, std::move(map.body), map.site);
    Block chosen;
    chosen.push_back(
        stmt::If{bin(BOp::And, short_enough, pairs_fit), std::move(paired), std::move(plain)});
    return chosen;
  }

  /// Each pass of the outermost loop finds its first site from its own coordinate, so that a run
  /// of the loop's passes can start anywhere, as a share of it on one thread does. Along one axis
  /// that is each site, so the site is not stepped.
  Block plain_nest(std::span<const stmt::MapBox::LoopAxis> axes, Block body, Reg site) {
    Ex row_sites = integer(1);
    AxisLoop outer = loops_over(axes, std::move(body), row_sites);
    Ex first = axes.size() > 1 ? bin(BOp::IMul, outer.skipped, row_sites) : outer.skipped;
    outer.loop.body.insert(outer.loop.body.begin(), stmt::Assign{site, first});
    Block nest;
    nest.push_back(std::move(outer.loop));
    return nest;
  }

  /// One loop over the pairs of the first two axes' coordinates, in the order of their sites,
  /// around the loops of the others: where the first axis is short beside the threads, so that its
  /// passes alone would leave threads idle, or a few costly layers on one thread each, the pairs
  /// are shared out instead. Each pass finds its coordinates and its first site from the pair.
  Block paired_nest(std::span<const stmt::MapBox::LoopAxis> axes, Block body, Reg site) {
    const stmt::MapBox::LoopAxis& layer = axes[0];
    const stmt::MapBox::LoopAxis& row = axes[1];
    Ex row_sites = integer(1);
    AxisLoop inner = loops_over(axes.subspan(2), std::move(body), row_sites);
    row_sites = bin(BOp::IMul, row_sites, axes[2].range.extent);
    Reg pair = reg(unit().reg(layer.variable).name + "_pairs", Ty::Int);
    Ex rows = row.range.extent;
    Block pass;
    pass.push_back(stmt::Assign{site, bin(BOp::IMul, r(pair), row_sites)});
    pass.push_back(stmt::Let{layer.variable,
                             bin(BOp::IAdd, layer.range.start, bin(BOp::IDiv, r(pair), rows))});
    pass.push_back(stmt::Let{layer.coordinate, r(layer.variable)});
    pass.push_back(
        stmt::Let{row.variable, bin(BOp::IAdd, row.range.start, bin(BOp::IRem, r(pair), rows))});
    pass.push_back(stmt::Let{row.coordinate, r(row.variable)});
    pass.push_back(std::move(inner.loop));
    Block nest;
    nest.push_back(
        stmt::For{pair, integer(0), bin(BOp::IMul, layer.range.extent, rows), std::move(pass)});
    return nest;
  }

  /// The loops over `axes`, the first outermost, around `body`, each binding its coordinate before
  /// anything else reads it; `row_sites` is multiplied by the extent of each axis after the first.
  AxisLoop loops_over(std::span<const stmt::MapBox::LoopAxis> axes, Block body, Ex& row_sites) {
    for (std::size_t index = axes.size(); index-- > 0;) {
      const stmt::MapBox::LoopAxis& axis = axes[index];
      body.insert(body.begin(), stmt::Let{axis.coordinate, r(axis.variable)});
      AxisLoop loop = axis_loop(*this, ends_, axis, std::move(body));
      if (index == 0) return loop;
      row_sites = bin(BOp::IMul, row_sites, axis.range.extent);
      body.clear();
      body.push_back(std::move(loop.loop));
    }
    base::unreachable("a box has an axis");
  }

  static bool holds_loop(const Stmt& statement) {
    return statement.as<stmt::For>() || statement.as<stmt::Loop>();
  }

  Differences ends_;
  OuterAxes axes_;
  /// The loops and map forms around the block being rewritten: only a box that none holds, whose
  /// loops are those that a run shares out, pairs its outer axes.
  std::size_t loops_around_ = 0;
};

}  // namespace

Result<> make_serial(Unit& unit, OuterAxes axes) {
  TRY(check_depth(unit));
  SerialRewrite(unit, Differences(unit), axes).rewrite(unit.body);
  return check_depth(unit);
}

Block serial_form(Unit& unit, Stmt statement) {
  Block out;
  SerialRewrite(unit).append(std::move(statement), out);
  return out;
}

Block take_site(Unit& unit, const stmt::MapReduce& map) { return SerialRewrite(unit).update(map); }

Block take_site(Unit& unit, const stmt::MapArg& map) { return SerialRewrite(unit).update(map); }

Differences::Differences(const Unit& unit) {
  std::unordered_map<Reg, int> writes;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) ++writes[reg];
    const auto* ring = statement.as<stmt::Ring>();
    if (ring && ring->op == RingOp::Sub && ring->declare && !ring->guard) {
      differences_.insert_or_assign(ring->reg, std::pair(ring->left, ring->right));
    }
  });
  std::erase_if(differences_, [&](const auto& entry) { return writes[entry.first] != 1; });
}

bool Differences::ends_at_a_bound(const Unit& unit, const Axis& axis) const {
  std::optional<ex::R> read = unit.exprs.as<ex::R>(axis.extent);
  auto found = read ? differences_.find(read->reg) : differences_.end();
  return found != differences_.end() && found->second.second == axis.start;
}

AxisLoop axis_loop(Builder& builder, const Differences& ends, const stmt::MapBox::LoopAxis& axis,
                   Block body) {
  const Axis& range = axis.range;
  std::optional<std::int64_t> start = builder.folded(range.start);
  std::optional<std::int64_t> extent = builder.folded(range.extent);
  // No extent is negative, so an axis that starts at 0 or below ends within the Ints.
  bool ends_within = (start && (*start <= 0 || (extent && base::checked_add(*start, *extent)))) ||
                     ends.ends_at_a_bound(builder.unit(), range);
  if (ends_within) {
    Ex end = builder.bin(BOp::IAdd, range.start, range.extent);
    Ex skipped = builder.bin(BOp::ISub, builder.r(axis.variable), range.start);
    return {stmt::For{axis.variable, range.start, end, std::move(body)}, skipped};
  }
  Reg counted = builder.reg(builder.unit().reg(axis.variable).name + "_sites", Ty::Int);
  body.insert(body.begin(),
              stmt::Let{axis.variable, builder.bin(BOp::IAdd, range.start, builder.r(counted))});
  return {stmt::For{counted, builder.integer(0), range.extent, std::move(body)},
          builder.r(counted)};
}

Ex arg_better(Builder& builder, const stmt::MapArg& map) {
  Ex zero = builder.integer(0);
  Ex none_yet = builder.bin(BOp::ILt, builder.r(map.best_index), zero);
  Ex best = builder.r(map.best);
  bool over_ints = builder.ty_of(best) == Ty::Int;
  BOp beats = map.minimum ? (over_ints ? BOp::ILt : BOp::Lt) : (over_ints ? BOp::IGt : BOp::Gt);
  return builder.bin(BOp::Or, none_yet, builder.bin(beats, map.value, best));
}

}  // namespace sorvel::kernel::lower

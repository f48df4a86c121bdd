#include "sorvel/kernel/lower/make_serial.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

class SerialRewrite : Builder {
 public:
  /// Without `ends`, for a statement whose unit's other statements may be moved out: only its
  /// constants prove an axis's end.
  explicit SerialRewrite(Unit& unit, Differences ends = {})
      : Builder(unit), ends_(std::move(ends)) {}

  void rewrite(Block& block) {
    if (!std::ranges::any_of(block, is_map_form)) {
      for (Stmt& statement : block) {
        for (Block* inner : blocks(statement)) rewrite(*inner);
      }
      return;
    }
    Block serial;
    serial.reserve(block.size());
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) rewrite(*inner);
      append(std::move(statement), serial);
    }
    block = std::move(serial);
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
    // Each pass of the outermost loop finds its first site from its own coordinate, so that a run
    // of the loop's passes can start anywhere, as a share of it on one thread does. Along one axis
    // that is each site, so the site is not stepped.
    Block nest = std::move(map.body);
    Ex one = integer(1);
    if (map.axes.size() > 1) {
      nest.push_back(stmt::Assign{map.site, bin(BOp::IAdd, r(map.site), one)});
    }
    Ex row_sites = one;
    for (auto axis = map.axes.rbegin(); axis != map.axes.rend(); ++axis) {
      nest.insert(nest.begin(), stmt::Let{axis->coordinate, r(axis->variable)});
      AxisLoop loop = axis_loop(*this, ends_, *axis, std::move(nest));
      if (axis + 1 == map.axes.rend()) {
        Ex first = map.axes.size() > 1 ? bin(BOp::IMul, loop.skipped, row_sites) : loop.skipped;
        loop.loop.body.insert(loop.loop.body.begin(), stmt::Assign{map.site, first});
      }
      row_sites = bin(BOp::IMul, row_sites, axis->range.extent);
      nest.clear();
      nest.push_back(std::move(loop.loop));
    }
    return nest;
  }

  Differences ends_;
};

}  // namespace

Result<> make_serial(Unit& unit) {
  TRY(check_depth(unit));
  SerialRewrite(unit, Differences(unit)).rewrite(unit.body);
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

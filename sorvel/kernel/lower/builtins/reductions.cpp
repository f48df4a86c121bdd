#include "sorvel/kernel/lower/builtins/reductions.h"

#include <algorithm>
#include <limits>

#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/builtins/families.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;

Ex identity(Lowering& lowering, Reduction reduction, Ty carrier) {
  if (reduction == Reduction::Sum) return lowering.build.zero(carrier);
  constexpr double infinity = std::numeric_limits<double>::infinity();
  bool minimum = reduction == Reduction::Min;
  if (carrier == Ty::Int)
    return minimum ? lowering.build.greatest_int() : lowering.build.least_int();
  return lowering.build.real(minimum ? infinity : -infinity);
}

void check_has_sites(Lowering& lowering, Ex count, FailCode code, std::string text = {}) {
  if (!(lowering.build.constant(count) > 0))
    lowering.guards.check(lowering.build.bin(IGt, count, lowering.build.integer(0)), code,
                          std::move(text));
}

/// The sites of a field that a mask over its box selects, folded where they stand: the count of
/// them is the run's, and no plane holds them.
struct Selection {
  val::Field field;
  Ex mask;     ///< Its plane.
  Ex count;    ///< Of the sites walked, those of the field's box.
  Reg chosen;  ///< Counts the sites selected, from 0.

  Ex kept(Builder& build, Reg site) const {
    return build.conv(build.load(mask, build.r(site)), Ty::Bool);
  }
  stmt::MapReduce::Lane tally(Builder& build, Reg site) const {
    return {chosen, build.sel(kept(build, site), build.integer(1), build.integer(0)), true};
  }
};

Selection selection(Lowering& lowering, const CallNode& call) {
  const auto& op = *lowering.context.graph.as<Op::Subscript>(call.args[0]);
  val::Field field = lowering.bindings.field_of(op.base);
  val::Field mask =
      lowering.bindings.field_of(op.selectors.front().as<graph::SelOp::Index>()->node);
  auto& build = lowering.build;
  check_same_box(lowering, field.box, mask.box,
                 "a mask reads the field at its own sites, so the two stand over one index space");
  // Where that check fails and the run goes on, under an arm that the run does not take, the walk
  // stays inside both. Elsewhere it walks the mask's sites, as the loop that makes the mask does,
  // which can then hand each truth over in a register.
  Ex count = field.count == mask.count || !lowering.guards.guard()
                 ? mask.count
                 : lowering.emitter.let(
                       reg_name("n", call.node),
                       build.sel(build.bin(ILt, field.count, mask.count), field.count, mask.count));
  Reg chosen = lowering.emitter.variable(reg_name("k", call.node), build.integer(0));
  return {std::move(field), mask.planes.front(), count, chosen};
}

/// Counts the sites that `chosen` selects in a walk of its own.
void count_apart(Lowering& lowering, const CallNode& call, const Selection& chosen) {
  Reg site = lowering.build.reg(reg_name("j", call.node), Ty::Int);
  lowering.emitter.emit(stmt::MapReduce{Reduction::Sum,
                                        {chosen.tally(lowering.build, site)},
                                        site,
                                        chosen.count,
                                        base::format("`{}` in ℤ", call.name)});
}

/// A site that the mask leaves out adds the identity, which changes no accumulator: a Real sum
/// starts from +0.0 and so never holds −0.0, and an extremum keeps a NaN that it holds. A sum
/// counts the sites that it adds in the same walk.
void reduce_selection(Lowering& lowering, const CallNode& call, Reduction reduction) {
  Selection chosen = selection(lowering, call);
  auto& build = lowering.build;
  if (reduction != Reduction::Sum) count_apart(lowering, call, chosen);
  std::vector<Ty> carriers = lowering.context.carriers(call.node);
  Reg site = build.reg(reg_name("i", call.node), Ty::Int);
  stmt::MapReduce map{reduction, {}, site, chosen.count, base::format("`{}` in ℤ", call.name)};
  std::vector<Reg> accumulators;
  for (std::size_t j = 0; j < carriers.size(); ++j) {
    Ex start = identity(lowering, reduction, carriers[j]);
    accumulators.push_back(lowering.emitter.variable(reg_name("acc", call.node, {j}), start));
    Ex sample = build.conv(build.load(chosen.field.planes[j], build.r(site)), carriers[j]);
    map.lanes.push_back({accumulators.back(), build.sel(chosen.kept(build, site), sample, start)});
  }
  if (reduction == Reduction::Sum) map.lanes.push_back(chosen.tally(build, site));
  lowering.emitter.emit(std::move(map));
  Ex selected = build.r(chosen.chosen);
  check_has_sites(lowering, selected, FailCode::ReduceEmpty);
  lowering.values.put(call.node, [&](std::size_t j) {
    if (call.builtin != BuiltinId::Mean) return build.r(accumulators[j]);
    return build.bin(Div, build.r(accumulators[j]), build.conv(selected, Ty::Real));
  });
}

/// Reduces each plane of the argument on its own. A single value is its own reduction, except
/// that a sum starts from zero, and so never answers −0.0.
void reduce(Lowering& lowering, const CallNode& call, Reduction reduction) {
  if (lowering.context.kinds.reduced_selections.contains(call.args[0])) {
    return reduce_selection(lowering, call, reduction);
  }
  std::vector<Ty> carriers = lowering.context.carriers(call.node);
  if (!lowering.context.kinds.of(call.args[0]).is_field()) {
    return lowering.values.put(call.node, [&](std::size_t j) {
      Ex sample = lowering.build.conv(lowering.values.at(call.args[0], j), carriers[j]);
      bool starts_from_zero = reduction == Reduction::Sum && carriers[j] == Ty::Real;
      return starts_from_zero
                 ? lowering.build.bin(Add, identity(lowering, reduction, Ty::Real), sample)
                 : sample;
    });
  }
  val::Field field = lowering.bindings.field_of(call.args[0]);
  check_has_sites(lowering, field.count, FailCode::ReduceEmpty);
  Reg site = lowering.build.reg(reg_name("i", call.node), Ty::Int);
  stmt::MapReduce map{reduction, {}, site, field.count, base::format("`{}` in ℤ", call.name)};
  if (reduction == Reduction::Sum && std::ranges::find(carriers, Ty::Int) != carriers.end()) {
    // Its overflow has no guard.
    map.count =
        lowering.emitter.atom(reg_name("n", call.node),
                              lowering.guards.when_read(field.count, lowering.build.integer(0)));
  }
  std::vector<Reg> accumulators;
  for (std::size_t j = 0; j < carriers.size(); ++j) {
    accumulators.push_back(lowering.emitter.variable(reg_name("acc", call.node, {j}),
                                                     identity(lowering, reduction, carriers[j])));
    Ex sample = lowering.build.conv(lowering.build.load(field.planes[j], lowering.build.r(site)),
                                    carriers[j]);
    map.lanes.push_back({accumulators.back(), sample});
  }
  lowering.emitter.emit(std::move(map));
  lowering.values.put(call.node, [&](std::size_t j) {
    if (call.builtin != BuiltinId::Mean) return lowering.build.r(accumulators[j]);
    return lowering.build.bin(Div, lowering.build.r(accumulators[j]),
                              lowering.build.conv(field.count, Ty::Real));
  });
}

void total(Lowering& lowering, const CallNode& call) { reduce(lowering, call, Reduction::Sum); }

void extremum(Lowering& lowering, const CallNode& call) {
  bool minimum = call.builtin == BuiltinId::Min;
  if (call.args.size() == 1)
    return reduce(lowering, call, minimum ? Reduction::Min : Reduction::Max);
  std::vector<Ty> carriers = lowering.context.carriers(call.node);
  lowering.values.put(call.node, [&](std::size_t j) {
    Ex best = lowering.build.conv(lowering.values.at(call.args[0], j), carriers[j]);
    for (std::size_t k = 1; k < call.args.size(); ++k) {
      if (k > 1) best = lowering.emitter.let(reg_name("x", call.node, {j, k - 2}), best);
      Ex next = lowering.build.conv(lowering.values.at(call.args[k], j), carriers[j]);
      best =
          carriers[j] == Ty::Int
              ? lowering.build.sel(lowering.build.bin(minimum ? ILt : IGt, best, next), best, next)
              : lowering.build.call(minimum ? Fun::Min : Fun::Max, best, next);
    }
    return best;
  });
}

/// It answers a coordinate, not a position.
void arg_extremum(Lowering& lowering, const CallNode& call) {
  val::Field field = lowering.bindings.field_of(call.args[0]);
  check_has_sites(lowering, field.count, FailCode::ArgEmpty,
                  base::format("`{}` takes a field holding at least one site", call.name));
  Ex plane = field.planes.front();
  Reg best = lowering.emitter.variable(
      reg_name("m", call.node), lowering.build.zero(lowering.context.unit.plane_sample(plane)));
  Reg position = lowering.emitter.variable(reg_name("k", call.node), lowering.build.integer(-1));
  Reg better = lowering.build.reg(reg_name("b", call.node), Ty::Bool);
  Reg site = lowering.build.reg(reg_name("i", call.node), Ty::Int);
  lowering.emitter.emit(stmt::MapArg{call.builtin == BuiltinId::ArgMin, best, position, better,
                                     site, field.count,
                                     lowering.build.load(plane, lowering.build.r(site))});
  lowering.values.put(
      call.node, lowering.build.bin(IAdd, field.box.front().start, lowering.build.r(position)));
}

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Sum, total},           {BuiltinId::Mean, total},
    {BuiltinId::Min, extremum},        {BuiltinId::Max, extremum},
    {BuiltinId::ArgMin, arg_extremum}, {BuiltinId::ArgMax, arg_extremum},
};

constexpr FamilyLowerings lowerings = placed_in(Family::Reductions, rows);

}  // namespace

const FamilyLowerings& reduction_builtins() { return lowerings; }

bool count_selection(Lowering& lowering, const CallNode& call) {
  if (!lowering.context.kinds.reduced_selections.contains(call.args[0])) return false;
  Selection chosen = selection(lowering, call);
  count_apart(lowering, call, chosen);
  lowering.values.put(call.node, lowering.build.r(chosen.chosen));
  return true;
}

}  // namespace sorvel::kernel::lower

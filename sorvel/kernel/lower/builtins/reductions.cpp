#include "sorvel/kernel/lower/builtins/reductions.h"

#include <algorithm>
#include <limits>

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

/// Reduces each plane of the argument on its own. A single value is its own reduction, except
/// that a sum starts from zero, and so never answers −0.0.
void reduce(Lowering& lowering, const CallNode& call, Reduction reduction) {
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

}  // namespace sorvel::kernel::lower

#include "sorvel/kernel/lower/builtins/reductions.h"

#include <algorithm>
#include <limits>

#include "sorvel/kernel/lower/builtins/families.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;

Ex identity(Lowering& lowering, Reduction reduction, Ty carrier) {
  if (reduction == Reduction::Sum) return lowering.zero(carrier);
  constexpr double infinity = std::numeric_limits<double>::infinity();
  bool minimum = reduction == Reduction::Min;
  if (carrier == Ty::Int) return minimum ? lowering.greatest_int() : lowering.least_int();
  return lowering.real(minimum ? infinity : -infinity);
}

void check_has_sites(Lowering& lowering, Ex count, FailCode code, std::string text = {}) {
  if (!(lowering.constant(count) > 0))
    lowering.check(lowering.bin(IGt, count, lowering.integer(0)), code, std::move(text));
}

/// Reduces each plane of the argument on its own. A single value is its own reduction, except
/// that a sum starts from zero, and so never answers −0.0.
void reduce(Lowering& lowering, const CallNode& call, Reduction reduction) {
  std::vector<Ty> carriers = lowering.carriers(call.node);
  if (!lowering.kinds.of(call.args[0]).is_field()) {
    return lowering.put(call.node, [&](std::size_t j) {
      Ex sample = lowering.conv(lowering.at(call.args[0], j), carriers[j]);
      bool starts_from_zero = reduction == Reduction::Sum && carriers[j] == Ty::Real;
      return starts_from_zero ? lowering.bin(Add, identity(lowering, reduction, Ty::Real), sample)
                              : sample;
    });
  }
  val::Field field = lowering.field_of(call.args[0]);
  check_has_sites(lowering, field.count, FailCode::ReduceEmpty);
  Reg site = lowering.reg(reg_name("i", call.node), Ty::Int);
  stmt::MapReduce map{reduction, {}, site, field.count, base::format("`{}` in ℤ", call.name)};
  if (reduction == Reduction::Sum && std::ranges::find(carriers, Ty::Int) != carriers.end()) {
    // Its overflow has no guard.
    map.count = lowering.atom(reg_name("n", call.node),
                              lowering.when_read(field.count, lowering.integer(0)));
  }
  std::vector<Reg> accumulators;
  for (std::size_t j = 0; j < carriers.size(); ++j) {
    accumulators.push_back(lowering.variable(reg_name("acc", call.node, {j}),
                                             identity(lowering, reduction, carriers[j])));
    Ex sample = lowering.conv(lowering.load(field.planes[j], lowering.r(site)), carriers[j]);
    map.lanes.push_back({accumulators.back(), sample});
  }
  lowering.emit(std::move(map));
  lowering.put(call.node, [&](std::size_t j) {
    if (call.builtin != BuiltinId::Mean) return lowering.r(accumulators[j]);
    return lowering.bin(Div, lowering.r(accumulators[j]), lowering.conv(field.count, Ty::Real));
  });
}

void total(Lowering& lowering, const CallNode& call) { reduce(lowering, call, Reduction::Sum); }

void extremum(Lowering& lowering, const CallNode& call) {
  bool minimum = call.builtin == BuiltinId::Min;
  if (call.args.size() == 1)
    return reduce(lowering, call, minimum ? Reduction::Min : Reduction::Max);
  std::vector<Ty> carriers = lowering.carriers(call.node);
  lowering.put(call.node, [&](std::size_t j) {
    Ex best = lowering.conv(lowering.at(call.args[0], j), carriers[j]);
    for (std::size_t k = 1; k < call.args.size(); ++k) {
      if (k > 1) best = lowering.let(reg_name("x", call.node, {j, k - 2}), best);
      Ex next = lowering.conv(lowering.at(call.args[k], j), carriers[j]);
      best = carriers[j] == Ty::Int
                 ? lowering.sel(lowering.bin(minimum ? ILt : IGt, best, next), best, next)
                 : lowering.call(minimum ? Fun::Min : Fun::Max, best, next);
    }
    return best;
  });
}

/// It answers a coordinate, not a position.
void arg_extremum(Lowering& lowering, const CallNode& call) {
  val::Field field = lowering.field_of(call.args[0]);
  check_has_sites(lowering, field.count, FailCode::ArgEmpty,
                  base::format("`{}` takes a field holding at least one site", call.name));
  Ex plane = field.planes.front();
  Reg best = lowering.variable(reg_name("m", call.node),
                               lowering.zero(lowering.unit().plane_sample(plane)));
  Reg position = lowering.variable(reg_name("k", call.node), lowering.integer(-1));
  Reg better = lowering.reg(reg_name("b", call.node), Ty::Bool);
  Reg site = lowering.reg(reg_name("i", call.node), Ty::Int);
  lowering.emit(stmt::MapArg{call.builtin == BuiltinId::ArgMin, best, position, better, site,
                             field.count, lowering.load(plane, lowering.r(site))});
  lowering.put(call.node, lowering.bin(IAdd, field.box.front().start, lowering.r(position)));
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

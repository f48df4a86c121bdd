// The builtins that reduce a field to one value, and the extrema of several arguments.

#include <algorithm>
#include <limits>

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;

Ex identity(Lo& lo, Reduction reduction, Ty carrier) {
  if (reduction == Reduction::Sum) return lo.zero(carrier);
  constexpr double infinity = std::numeric_limits<double>::infinity();
  bool minimum = reduction == Reduction::Min;
  if (carrier == Ty::Int) return minimum ? lo.greatest_int() : lo.least_int();
  return lo.real(minimum ? infinity : -infinity);
}

void check_has_sites(Lo& lo, Ex count, FailCode code, std::string text = {}) {
  if (!(lo.constant(count) > 0)) lo.check(lo.bin(IGt, count, lo.integer(0)), code, std::move(text));
}

/// Reduces each plane of the argument on its own. A single value is its own reduction, except
/// that a sum starts from zero, and so never answers −0.0.
void reduce(Lo& lo, const Call& call, Reduction reduction) {
  std::vector<Ty> carriers = lo.carriers(call.node);
  if (!lo.kinds.of(call.args[0]).is_field()) {
    return lo.put(call.node, [&](std::size_t j) {
      Ex sample = lo.conv(lo.at(call.args[0], j), carriers[j]);
      bool starts_from_zero = reduction == Reduction::Sum && carriers[j] == Ty::Real;
      return starts_from_zero ? lo.bin(Add, identity(lo, reduction, Ty::Real), sample) : sample;
    });
  }
  val::Field field = lo.field_of(call.args[0]);
  check_has_sites(lo, field.count, FailCode::ReduceEmpty);
  Reg site = lo.reg(reg_name("i", call.node), Ty::Int);
  stmt::MapReduce map{reduction, {}, site, field.count, base::format("`{}` in ℤ", call.name)};
  if (reduction == Reduction::Sum && std::ranges::find(carriers, Ty::Int) != carriers.end()) {
    // Its overflow has no guard.
    map.count = lo.atom(reg_name("n", call.node), lo.when_read(field.count, lo.integer(0)));
  }
  std::vector<Reg> accumulators;
  for (std::size_t j = 0; j < carriers.size(); ++j) {
    accumulators.push_back(
        lo.variable(reg_name("acc", call.node, {j}), identity(lo, reduction, carriers[j])));
    Ex sample = lo.conv(lo.load(field.planes[j], lo.r(site)), carriers[j]);
    map.lanes.push_back({accumulators.back(), sample});
  }
  lo.emit(std::move(map));
  lo.put(call.node, [&](std::size_t j) {
    if (call.builtin != BuiltinId::Mean) return lo.r(accumulators[j]);
    return lo.bin(Div, lo.r(accumulators[j]), lo.conv(field.count, Ty::Real));
  });
}

void total(Lo& lo, const Call& call) { reduce(lo, call, Reduction::Sum); }

void extremum(Lo& lo, const Call& call) {
  bool minimum = call.builtin == BuiltinId::Min;
  if (call.args.size() == 1) return reduce(lo, call, minimum ? Reduction::Min : Reduction::Max);
  std::vector<Ty> carriers = lo.carriers(call.node);
  lo.put(call.node, [&](std::size_t j) {
    Ex best = lo.conv(lo.at(call.args[0], j), carriers[j]);
    for (std::size_t k = 1; k < call.args.size(); ++k) {
      if (k > 1) best = lo.let(reg_name("x", call.node, {j, k - 2}), best);
      Ex next = lo.conv(lo.at(call.args[k], j), carriers[j]);
      best = carriers[j] == Ty::Int ? lo.sel(lo.bin(minimum ? ILt : IGt, best, next), best, next)
                                    : lo.call(minimum ? Fun::Min : Fun::Max, best, next);
    }
    return best;
  });
}

/// It answers a coordinate, not a position.
void arg_extremum(Lo& lo, const Call& call) {
  val::Field field = lo.field_of(call.args[0]);
  check_has_sites(lo, field.count, FailCode::ArgEmpty,
                  base::format("`{}` takes a field holding at least one site", call.name));
  Ex plane = field.planes.front();
  Reg best = lo.variable(reg_name("m", call.node), lo.zero(lo.unit().plane_sample(plane)));
  Reg position = lo.variable(reg_name("k", call.node), lo.integer(-1));
  Reg better = lo.reg(reg_name("b", call.node), Ty::Bool);
  Reg site = lo.reg(reg_name("i", call.node), Ty::Int);
  lo.emit(stmt::MapArg{call.builtin == BuiltinId::ArgMin, best, position, better, site, field.count,
                       lo.load(plane, lo.r(site))});
  lo.put(call.node, lo.bin(IAdd, field.box.front().start, lo.r(position)));
}

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Sum, total},           {BuiltinId::Mean, total},
    {BuiltinId::Min, extremum},        {BuiltinId::Max, extremum},
    {BuiltinId::ArgMin, arg_extremum}, {BuiltinId::ArgMax, arg_extremum},
};

}  // namespace

std::span<const BuiltinLowering> reduction_builtins() { return rows; }

}  // namespace sorvel::kernel::lower

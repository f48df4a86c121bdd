#include "sorvel/kernel/lower/builtins/colors.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "sorvel/kernel/lower/builtins/families.h"
#include "sorvel/value/cmap.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;
using Leaves = std::vector<Ex>;

/// `cmap::between`, leaf by leaf, of as many leaves as `from` has.
Leaves between(Lowering& lowering, const Leaves& from, const Leaves& to, Ex fraction) {
  Leaves blended;
  for (std::size_t j = 0; j < from.size(); ++j) {
    blended.push_back(lowering.build.bin(
        Add, from[j], lowering.build.bin(Mul, lowering.build.bin(Sub, to[j], from[j]), fraction)));
  }
  return blended;
}

/// One of the OKLab conversions of the first three leaves of `v`, each row added from the left as
/// `cmap` adds it, each answer held in a register of its own.
Leaves transformed(Lowering& lowering, NodeId node, std::string_view prefix,
                   const cmap::Matrix& matrix, const Leaves& v) {
  Leaves answer;
  for (const auto& row : matrix) {
    Ex term = lowering.build.bin(Mul, lowering.build.real(row[0]), v[0]);
    for (std::size_t k = 1; k < row.size(); ++k) {
      term =
          lowering.build.bin(Add, term, lowering.build.bin(Mul, lowering.build.real(row[k]), v[k]));
    }
    answer.push_back(lowering.emitter.let(reg_name(prefix, node, {answer.size()}), term));
  }
  return answer;
}

/// A linear colour as L, a and b.
Leaves to_oklab(Lowering& lowering, NodeId node, std::string_view prefix, const Leaves& color) {
  Leaves cones = transformed(lowering, node, prefix, cmap::rgb_to_lms, color);
  for (std::size_t k = 0; k < cones.size(); ++k) {
    cones[k] =
        lowering.emitter.let(reg_name("lr", node, {k}), lowering.build.call(Fun::Cbrt, cones[k]));
  }
  return transformed(lowering, node, prefix, cmap::lms_to_lab, cones);
}

/// Colours blend through OKLab as `cmap::mix` does, in the unit's own arithmetic, so that a site
/// loop holds no call but the cube roots; anything else blends leaf by leaf.
Leaves blend(Lowering& lowering, NodeId node, const Leaves& from, const Leaves& to, Ex fraction) {
  if (!lowering.context.elem_of(node).is(value::ElemKind::Color)) {
    return between(lowering, from, to, fraction);
  }
  Leaves lab = between(lowering, to_oklab(lowering, node, "lf", from),
                       to_oklab(lowering, node, "lt", to), fraction);
  Leaves cones = transformed(lowering, node, "lm", cmap::lab_to_lms, lab);
  for (std::size_t k = 0; k < cones.size(); ++k) {
    Ex cone = cones[k];
    cones[k] =
        lowering.emitter.let(reg_name("lq", node, {k}),
                             lowering.build.bin(Mul, lowering.build.bin(Mul, cone, cone), cone));
  }
  Leaves color = transformed(lowering, node, "lc", cmap::lms_to_rgb, cones);
  color.push_back(between(lowering, {from[3]}, {to[3]}, fraction).front());
  return color;
}

void put_leaves(Lowering& lowering, NodeId node, const Leaves& leaves) {
  lowering.values.put(node, [&](std::size_t j) { return leaves[j]; });
}

/// Fails where the call's field has no sites and `refused` holds of its channels. Each channel is
/// one value or a field of the call's sites, so the field of none is where the counts can differ.
void check_sites(Lowering& lowering, const CallNode& call, bool refused, const std::string& text) {
  if (!refused || !lowering.context.kinds.of(call.node).is_field()) return;
  Ex some = lowering.build.bin(INe, *lowering.context.chain_count, lowering.build.integer(0));
  lowering.emitter.at_depth(lowering.emitter.depth() - 1,
                            [&] { lowering.guards.check(some, FailCode::ChannelsZip, text); });
}

/// A channel of one value serves every site, but it cannot stand beside a field of none.
void check_channels(Lowering& lowering, const CallNode& call) {
  bool single = false;
  std::vector<std::string_view> counts;
  for (NodeId channel : call.args) {
    bool field = lowering.context.kinds.of(channel).is_field();
    single |= !field;
    counts.push_back(field ? "0" : "1");
  }
  check_sites(lowering, call, single,
              base::format("each channel must give one value apiece or one for all; the channels "
                           "have {} value(s)",
                           base::join(counts, ", ")));
}

/// A blend of colours takes no empty field for an end.
void check_color_ends(Lowering& lowering, const CallNode& call) {
  for (std::size_t end = 0; end < 2; ++end) {
    KernelKind kind = lowering.context.kinds.of(call.args[end]);
    if (!kind.is_field()) continue;
    return check_sites(
        lowering, call, true,
        base::format("`{}`: `v{}` must be a Color (one for all, or one apiece, with a hex Str the "
                     "scalar case); this value is Array<Color, {}>",
                     call.name, end, kind.rank));
  }
  check_channels(lowering, call);
}

/// `rgb` and `rgba`: the alpha, given or 1, is never converted.
void rgb(Lowering& lowering, const CallNode& call) {
  check_channels(lowering, call);
  lowering.values.put(call.node, [&](std::size_t j) {
    if (j < 3) return lowering.build.call(Fun::Lin, lowering.values.real_at(call.args[j]));
    return j < call.args.size() ? lowering.values.real_at(call.args[j]) : lowering.build.real(1.0);
  });
}

void oklch(Lowering& lowering, const CallNode& call) {
  check_channels(lowering, call);
  stmt::Color polar{lowering.values.real_at(call.args[0]),
                    lowering.values.real_at(call.args[1]),
                    lowering.values.real_at(call.args[2]),
                    {}};
  Leaves channels;
  for (Reg& channel : polar.channels) {
    channel = lowering.build.reg(reg_name("c", call.node, {channels.size()}), Ty::Real);
    channels.push_back(lowering.build.r(channel));
  }
  lowering.emitter.emit(polar);
  put_leaves(lowering, call.node, channels);
}

void mix(Lowering& lowering, const CallNode& call) {
  if (lowering.context.elem_of(call.node).is(value::ElemKind::Color)) {
    check_color_ends(lowering, call);
  } else {
    check_channels(lowering, call);
  }
  Leaves from, to;
  for (std::size_t j = 0; j < lowering.context.elem_of(call.node).dim(); ++j) {
    from.push_back(lowering.values.real_at(call.args[0], j));
    to.push_back(lowering.values.real_at(call.args[1], j));
  }
  put_leaves(lowering, call.node,
             blend(lowering, call.node, from, to, lowering.values.real_at(call.args[2])));
}

/// A call of `interp` or `step`.
class Table {
 public:
  Table(Lowering& lowering, const CallNode& call)
      : lowering_(lowering),
        call_(call),
        stops_(lowering.bindings.field_of(call.args[0])),
        values_(lowering.bindings.field_of(call.args[1])) {}

  void lower() {
    Ex zips = lowering_.build.bin(IEq, stops_.count, values_.count);
    Ex has_stops = lowering_.build.bin(IGt, stops_.count, lowering_.build.integer(0));
    Ex ordered = stops_are_ordered();
    lowering_.emitter.at_depth(
        lowering_.emitter.depth() - lowering_.context.chain_site.has_value(), [&] {
          lowering_.guards.check(
              zips, FailCode::StopsZip,
              base::format("`{}`: the stops and the values must zip", call_.name));
          lowering_.guards.check(has_stops, FailCode::StopsZip,
                                 base::format("`{}` takes at least one stop", call_.name));
          lowering_.guards.check(ordered, FailCode::StopsOrder);
        });

    for (Ty carrier : lowering_.context.carriers(call_.node)) {
      answer_.push_back(lowering_.emitter.variable(reg_name("o", call_.node, {answer_.size()}),
                                                   lowering_.build.zero(carrier)));
    }
    if (lowering_.guards.guard()) {
      lowering_.emitter.emit(stmt::If{lowering_.build.bin(And, zips, has_stops),
                                      lowering_.emitter.scope([&] { look_up(); }),
                                      {}});
    } else {
      look_up();
    }
    lowering_.values.put(call_.node, [&](std::size_t j) { return lowering_.build.r(answer_[j]); });
  }

 private:
  std::string name(std::string_view prefix) const { return reg_name(prefix, call_.node); }
  Ex stop(Ex position) {
    return lowering_.build.conv(lowering_.build.load(stops_.planes.front(), position), Ty::Real);
  }

  Leaves row(Ex position) {
    Leaves leaves;
    for (Ex plane : values_.planes) leaves.push_back(lowering_.build.load(plane, position));
    return leaves;
  }

  void answer(const Leaves& leaves) {
    for (std::size_t j = 0; j < answer_.size(); ++j) {
      lowering_.emitter.assign(
          answer_[j], lowering_.build.conv(leaves[j], lowering_.context.unit.reg(answer_[j]).ty));
    }
  }

  /// Emits a serial loop over the stops, of one assignment.
  void scan(Reg target, base::FunctionRef<Ex(Ex)> next) {
    Reg position = lowering_.build.reg(name("s"), Ty::Int);
    Block body = {stmt::Assign{target, next(lowering_.build.r(position))}};
    lowering_.emitter.emit(
        stmt::For{position, lowering_.build.integer(0), stops_.count, std::move(body)});
  }

  /// Worked out where the stops are, outside every loop that they do not depend on.
  Ex stops_are_ordered() {
    Reg ordered;
    lowering_.emitter.at_depth(*lowering_.bindings.depth_of(call_.args[0]), [&] {
      ordered = lowering_.emitter.variable(name("ok"), lowering_.build.boolean(true));
      scan(ordered, [&](Ex position) {
        Ex zero = lowering_.build.integer(0);
        Ex before = lowering_.build.sel(
            lowering_.build.bin(IGt, position, zero),
            lowering_.build.bin(ISub, position, lowering_.build.integer(1)), zero);
        Ex finite =
            lowering_.build.bin(Lt, lowering_.build.call(Fun::Abs, stop(position)),
                                lowering_.build.real(std::numeric_limits<double>::infinity()));
        return lowering_.build.bin(
            And, lowering_.build.r(ordered),
            lowering_.build.bin(And, finite,
                                lowering_.build.bin(Le, stop(before), stop(position))));
      });
    });
    return lowering_.build.r(ordered);
  }

  /// Where the stops are even, the stop at or before the query: ⌊(q − first stop) · scale⌋, kept
  /// among the stops. The scale is worked out where the stops are. Any guess will do, since the
  /// walks that follow it make the answer exact.
  Ex first_guess(Ex query) {
    Ex origin, scale, top;
    lowering_.emitter.at_depth(*lowering_.bindings.depth_of(call_.args[0]), [&] {
      Ex zero = lowering_.build.integer(0);
      Ex last = lowering_.emitter.let(
          name("hi"), lowering_.build.bin(ISub, stops_.count, lowering_.build.integer(1)));
      top = lowering_.emitter.let(
          name("top"),
          lowering_.build.conv(
              lowering_.build.sel(lowering_.build.bin(IGt, last, zero), last, zero), Ty::Real));
      Reg first = lowering_.emitter.variable(name("lo"), lowering_.build.real(0.0));
      Reg even = lowering_.emitter.variable(name("sc"), lowering_.build.real(0.0));
      lowering_.emitter.emit(stmt::If{
          lowering_.build.bin(IGe, last, zero),
          lowering_.emitter.scope([&] {
            lowering_.emitter.assign(first, stop(zero));
            Ex span = lowering_.emitter.let(
                name("w"), lowering_.build.bin(Sub, stop(last), lowering_.build.r(first)));
            Ex ratio = lowering_.build.bin(Div, top, span);
            lowering_.emitter.assign(
                even, lowering_.build.sel(lowering_.build.bin(Gt, span, lowering_.build.real(0.0)),
                                          ratio, lowering_.build.real(0.0)));
          }),
          {}});
      origin = lowering_.build.r(first);
      scale = lowering_.build.r(even);
    });
    Ex place = lowering_.emitter.let(
        name("g"), lowering_.build.bin(Mul, lowering_.build.bin(Sub, query, origin), scale));
    Ex inside = lowering_.build.sel(lowering_.build.bin(Lt, place, top), place, top);
    return lowering_.build.conv(
        lowering_.build.sel(lowering_.build.bin(Gt, place, lowering_.build.real(0.0)), inside,
                            lowering_.build.real(0.0)),
        Ty::Int);
  }

  /// Moves `position` to `next` for as long as `onward` holds.
  void walk(Reg position, Ex onward, Ex next) {
    lowering_.emitter.emit(
        stmt::Loop{{stmt::If{lowering_.build.logical_not(onward), {stmt::Break{}}, {}},
                    stmt::Assign{position, next}}});
  }

  /// Finds the last stop at or below the query, or the first stop where there is none.
  void look_up() {
    Ex query = lowering_.emitter.let(name("q"), lowering_.values.real_at(call_.args[2]));
    Reg position = lowering_.emitter.variable(name("ix"), first_guess(query));
    Ex found = lowering_.build.r(position);
    Ex one = lowering_.build.integer(1);
    walk(position,
         lowering_.build.bin(And, lowering_.build.bin(IGt, found, lowering_.build.integer(0)),
                             lowering_.build.bin(Gt, stop(found), query)),
         lowering_.build.bin(ISub, found, one));
    Ex after = lowering_.build.bin(IAdd, found, one);
    Ex inside = lowering_.build.bin(ILt, after, stops_.count);
    walk(position,
         lowering_.build.bin(
             And, inside,
             lowering_.build.bin(Le, stop(lowering_.build.sel(inside, after, found)), query)),
         after);
    if (call_.builtin == BuiltinId::Step) return answer(row(found));

    Ex next = lowering_.emitter.let(name("nx"), lowering_.build.bin(IAdd, found, one));
    lowering_.emitter.emit(
        stmt::If{lowering_.build.bin(IGe, next, stops_.count),
                 lowering_.emitter.scope([&] { answer(row(found)); }),
                 lowering_.emitter.scope([&] { interpolate(query, found, next); })});
    for (Reg leaf : answer_) {
      lowering_.emitter.assign(leaf, lowering_.build.sel(lowering_.build.call(Fun::IsNan, query),
                                                         query, lowering_.build.r(leaf)));
    }
  }

  void interpolate(Ex query, Ex found, Ex next) {
    Ex zero = lowering_.build.real(0.0);
    Ex one = lowering_.build.real(1.0);
    Ex from = lowering_.emitter.let(name("s0"), stop(found));
    Ex to = lowering_.emitter.let(name("s1"), stop(next));
    Ex ratio = lowering_.build.bin(Div, lowering_.build.bin(Sub, query, from),
                                   lowering_.build.bin(Sub, to, from));
    Ex free = lowering_.emitter.let(
        name("f"), lowering_.build.sel(lowering_.build.bin(Eq, to, from), zero, ratio));
    Ex capped = lowering_.build.sel(lowering_.build.bin(Gt, free, one), one, free);
    Ex fraction = lowering_.emitter.let(
        name("t"), lowering_.build.sel(lowering_.build.bin(Lt, free, zero), zero, capped));
    answer(blend(lowering_, call_.node, row(found), row(next), fraction));
  }

  Lowering& lowering_;
  const CallNode& call_;
  val::Field stops_;
  val::Field values_;
  std::vector<Reg> answer_;
};

void table(Lowering& lowering, const CallNode& call) { Table(lowering, call).lower(); }

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Rgb, rgb}, {BuiltinId::Rgba, rgb},     {BuiltinId::Oklch, oklch},
    {BuiltinId::Mix, mix}, {BuiltinId::Interp, table}, {BuiltinId::Step, table},
};

constexpr FamilyLowerings lowerings = placed_in(Family::Colors, rows);

}  // namespace

const FamilyLowerings& color_builtins() { return lowerings; }

}  // namespace sorvel::kernel::lower

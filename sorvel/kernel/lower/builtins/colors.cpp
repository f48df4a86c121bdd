#include "sorvel/kernel/lower/builtins/colors.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "sorvel/kernel/lower/builtins/families.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;
using Leaves = std::vector<Ex>;

Leaves color_from(Lowering& lowering, NodeId node, decltype(stmt::Color::op) op) {
  stmt::Color color{op, {}};
  Leaves channels;
  for (Reg& channel : color.channels) {
    channel = lowering.reg(reg_name("c", node, {channels.size()}), Ty::Real);
    channels.push_back(lowering.r(channel));
  }
  lowering.emit(color);
  return channels;
}

/// Colours blend through OKLab, and anything else leaf by leaf.
Leaves blend(Lowering& lowering, NodeId node, const Leaves& from, const Leaves& to, Ex fraction) {
  if (lowering.elem_of(node).is(value::ElemKind::Color)) {
    return color_from(
        lowering, node,
        stmt::Color::Mix{
            {from[0], from[1], from[2], from[3]}, {to[0], to[1], to[2], to[3]}, fraction});
  }
  Leaves blended;
  for (std::size_t j = 0; j < from.size(); ++j) {
    blended.push_back(
        lowering.bin(Add, from[j], lowering.bin(Mul, lowering.bin(Sub, to[j], from[j]), fraction)));
  }
  return blended;
}

void put_leaves(Lowering& lowering, NodeId node, const Leaves& leaves) {
  lowering.put(node, [&](std::size_t j) { return leaves[j]; });
}

/// Fails where the call's field has no sites and `refused` holds of its channels. Each channel is
/// one value or a field of the call's sites, so the field of none is where the counts can differ.
void check_sites(Lowering& lowering, const CallNode& call, bool refused, const std::string& text) {
  if (!refused || !lowering.kinds.of(call.node).is_field()) return;
  Ex some = lowering.bin(INe, *lowering.chain_count, lowering.integer(0));
  lowering.at_depth(lowering.depth() - 1,
                    [&] { lowering.check(some, FailCode::ChannelsZip, text); });
}

/// A channel of one value serves every site, but it cannot stand beside a field of none.
void check_channels(Lowering& lowering, const CallNode& call) {
  bool single = false;
  std::vector<std::string_view> counts;
  for (NodeId channel : call.args) {
    bool field = lowering.kinds.of(channel).is_field();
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
    KernelKind kind = lowering.kinds.of(call.args[end]);
    if (!kind.is_field()) continue;
    return check_sites(
        lowering, call, true,
        base::format("`{}`: `v{}` must be a Color (one for all, or one apiece, with a hex Str the "
                     "scalar case); this value is Array<Color, {}>",
                     call.name, end, kind.rank));
  }
  check_channels(lowering, call);
}

void rgb(Lowering& lowering, const CallNode& call) {
  check_channels(lowering, call);
  lowering.put(call.node, [&](std::size_t j) {
    return j < 3 ? lowering.call(Fun::Lin, lowering.real_at(call.args[j])) : lowering.real(1.0);
  });
}

void oklch(Lowering& lowering, const CallNode& call) {
  check_channels(lowering, call);
  stmt::Color::Oklch polar{lowering.real_at(call.args[0]), lowering.real_at(call.args[1]),
                           lowering.real_at(call.args[2])};
  put_leaves(lowering, call.node, color_from(lowering, call.node, polar));
}

void mix(Lowering& lowering, const CallNode& call) {
  if (lowering.elem_of(call.node).is(value::ElemKind::Color)) {
    check_color_ends(lowering, call);
  } else {
    check_channels(lowering, call);
  }
  Leaves from, to;
  for (std::size_t j = 0; j < lowering.elem_of(call.node).dim(); ++j) {
    from.push_back(lowering.real_at(call.args[0], j));
    to.push_back(lowering.real_at(call.args[1], j));
  }
  put_leaves(lowering, call.node,
             blend(lowering, call.node, from, to, lowering.real_at(call.args[2])));
}

/// A call of `interp` or `step`.
class Table {
 public:
  Table(Lowering& lowering, const CallNode& call)
      : lowering_(lowering),
        call_(call),
        stops_(lowering.field_of(call.args[0])),
        values_(lowering.field_of(call.args[1])) {}

  void lower() {
    Ex zips = lowering_.bin(IEq, stops_.count, values_.count);
    Ex has_stops = lowering_.bin(IGt, stops_.count, lowering_.integer(0));
    Ex ordered = stops_are_ordered();
    lowering_.at_depth(lowering_.depth() - lowering_.chain_site.has_value(), [&] {
      lowering_.check(zips, FailCode::StopsZip,
                      base::format("`{}`: the stops and the values must zip", call_.name));
      lowering_.check(has_stops, FailCode::StopsZip,
                      base::format("`{}` takes at least one stop", call_.name));
      lowering_.check(ordered, FailCode::StopsOrder);
    });

    for (Ty carrier : lowering_.carriers(call_.node)) {
      answer_.push_back(
          lowering_.variable(reg_name("o", call_.node, {answer_.size()}), lowering_.zero(carrier)));
    }
    if (lowering_.guard()) {
      lowering_.emit(
          stmt::If{lowering_.bin(And, zips, has_stops), lowering_.scope([&] { look_up(); }), {}});
    } else {
      look_up();
    }
    lowering_.put(call_.node, [&](std::size_t j) { return lowering_.r(answer_[j]); });
  }

 private:
  std::string name(std::string_view prefix) const { return reg_name(prefix, call_.node); }
  Ex stop(Ex position) {
    return lowering_.conv(lowering_.load(stops_.planes.front(), position), Ty::Real);
  }

  Leaves row(Ex position) {
    Leaves leaves;
    for (Ex plane : values_.planes) leaves.push_back(lowering_.load(plane, position));
    return leaves;
  }

  void answer(const Leaves& leaves) {
    for (std::size_t j = 0; j < answer_.size(); ++j) {
      lowering_.assign(answer_[j], lowering_.conv(leaves[j], lowering_.unit().reg(answer_[j]).ty));
    }
  }

  /// Emits a serial loop over the stops, of one assignment.
  void scan(Reg target, base::FunctionRef<Ex(Ex)> next) {
    Reg position = lowering_.reg(name("s"), Ty::Int);
    Block body = {stmt::Assign{target, next(lowering_.r(position))}};
    lowering_.emit(stmt::For{position, lowering_.integer(0), stops_.count, std::move(body)});
  }

  /// Worked out where the stops are, outside every loop that they do not depend on.
  Ex stops_are_ordered() {
    Reg ordered;
    lowering_.at_depth(*lowering_.depth_of(call_.args[0]), [&] {
      ordered = lowering_.variable(name("ok"), lowering_.boolean(true));
      scan(ordered, [&](Ex position) {
        Ex zero = lowering_.integer(0);
        Ex before = lowering_.sel(lowering_.bin(IGt, position, zero),
                                  lowering_.bin(ISub, position, lowering_.integer(1)), zero);
        Ex finite = lowering_.bin(Lt, lowering_.call(Fun::Abs, stop(position)),
                                  lowering_.real(std::numeric_limits<double>::infinity()));
        return lowering_.bin(
            And, lowering_.r(ordered),
            lowering_.bin(And, finite, lowering_.bin(Le, stop(before), stop(position))));
      });
    });
    return lowering_.r(ordered);
  }

  /// Where the stops are even, the stop at or before the query: ⌊(q − first stop) · scale⌋, kept
  /// among the stops. The scale is worked out where the stops are. Any guess will do, since the
  /// walks that follow it make the answer exact.
  Ex first_guess(Ex query) {
    Ex origin, scale, top;
    lowering_.at_depth(*lowering_.depth_of(call_.args[0]), [&] {
      Ex zero = lowering_.integer(0);
      Ex last = lowering_.let(name("hi"), lowering_.bin(ISub, stops_.count, lowering_.integer(1)));
      top = lowering_.let(
          name("top"),
          lowering_.conv(lowering_.sel(lowering_.bin(IGt, last, zero), last, zero), Ty::Real));
      Reg first = lowering_.variable(name("lo"), lowering_.real(0.0));
      Reg even = lowering_.variable(name("sc"), lowering_.real(0.0));
      lowering_.emit(stmt::If{
          lowering_.bin(IGe, last, zero),
          lowering_.scope([&] {
            lowering_.assign(first, stop(zero));
            Ex span = lowering_.let(name("w"), lowering_.bin(Sub, stop(last), lowering_.r(first)));
            Ex ratio = lowering_.bin(Div, top, span);
            lowering_.assign(even, lowering_.sel(lowering_.bin(Gt, span, lowering_.real(0.0)),
                                                 ratio, lowering_.real(0.0)));
          }),
          {}});
      origin = lowering_.r(first);
      scale = lowering_.r(even);
    });
    Ex place =
        lowering_.let(name("g"), lowering_.bin(Mul, lowering_.bin(Sub, query, origin), scale));
    Ex inside = lowering_.sel(lowering_.bin(Lt, place, top), place, top);
    return lowering_.conv(
        lowering_.sel(lowering_.bin(Gt, place, lowering_.real(0.0)), inside, lowering_.real(0.0)),
        Ty::Int);
  }

  /// Moves `position` to `next` for as long as `onward` holds.
  void walk(Reg position, Ex onward, Ex next) {
    lowering_.emit(stmt::Loop{{stmt::If{lowering_.logical_not(onward), {stmt::Break{}}, {}},
                               stmt::Assign{position, next}}});
  }

  /// Finds the last stop at or below the query, or the first stop where there is none.
  void look_up() {
    Ex query = lowering_.let(name("q"), lowering_.real_at(call_.args[2]));
    Reg position = lowering_.variable(name("ix"), first_guess(query));
    Ex found = lowering_.r(position);
    Ex one = lowering_.integer(1);
    walk(position,
         lowering_.bin(And, lowering_.bin(IGt, found, lowering_.integer(0)),
                       lowering_.bin(Gt, stop(found), query)),
         lowering_.bin(ISub, found, one));
    Ex after = lowering_.bin(IAdd, found, one);
    Ex inside = lowering_.bin(ILt, after, stops_.count);
    walk(position,
         lowering_.bin(And, inside,
                       lowering_.bin(Le, stop(lowering_.sel(inside, after, found)), query)),
         after);
    if (call_.builtin == BuiltinId::Step) return answer(row(found));

    Ex next = lowering_.let(name("nx"), lowering_.bin(IAdd, found, one));
    lowering_.emit(stmt::If{lowering_.bin(IGe, next, stops_.count),
                            lowering_.scope([&] { answer(row(found)); }),
                            lowering_.scope([&] { interpolate(query, found, next); })});
    for (Reg leaf : answer_) {
      lowering_.assign(leaf,
                       lowering_.sel(lowering_.call(Fun::IsNan, query), query, lowering_.r(leaf)));
    }
  }

  void interpolate(Ex query, Ex found, Ex next) {
    Ex zero = lowering_.real(0.0);
    Ex one = lowering_.real(1.0);
    Ex from = lowering_.let(name("s0"), stop(found));
    Ex to = lowering_.let(name("s1"), stop(next));
    Ex ratio = lowering_.bin(Div, lowering_.bin(Sub, query, from), lowering_.bin(Sub, to, from));
    Ex free = lowering_.let(name("f"), lowering_.sel(lowering_.bin(Eq, to, from), zero, ratio));
    Ex capped = lowering_.sel(lowering_.bin(Gt, free, one), one, free);
    Ex fraction =
        lowering_.let(name("t"), lowering_.sel(lowering_.bin(Lt, free, zero), zero, capped));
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
    {BuiltinId::Rgb, rgb},      {BuiltinId::Oklch, oklch}, {BuiltinId::Mix, mix},
    {BuiltinId::Interp, table}, {BuiltinId::Step, table},
};

constexpr FamilyLowerings lowerings = placed_in(Family::Colors, rows);

}  // namespace

const FamilyLowerings& color_builtins() { return lowerings; }

}  // namespace sorvel::kernel::lower

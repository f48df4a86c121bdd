// Colours, and the blends and tables that serve numbers as well.

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {
namespace {

using builtins::BuiltinId;

using enum BOp;
using Leaves = std::vector<Ex>;

Leaves color_from(Lo& lo, NodeId node, decltype(stmt::Color::op) op) {
  stmt::Color color{op, {}};
  Leaves channels;
  for (Reg& channel : color.channels) {
    channel = lo.reg(reg_name("c", node, {channels.size()}), Ty::Real);
    channels.push_back(lo.r(channel));
  }
  lo.emit(color);
  return channels;
}

/// Colours blend through OKLab, and anything else leaf by leaf.
Leaves blend(Lo& lo, NodeId node, const Leaves& from, const Leaves& to, Ex fraction) {
  if (lo.elem_of(node).is(value::ElemKind::Color)) {
    return color_from(
        lo, node,
        stmt::Color::Mix{
            {from[0], from[1], from[2], from[3]}, {to[0], to[1], to[2], to[3]}, fraction});
  }
  Leaves blended;
  for (std::size_t j = 0; j < from.size(); ++j) {
    blended.push_back(lo.bin(Add, from[j], lo.bin(Mul, lo.bin(Sub, to[j], from[j]), fraction)));
  }
  return blended;
}

void put_leaves(Lo& lo, NodeId node, const Leaves& leaves) {
  lo.put(node, [&](std::size_t j) { return leaves[j]; });
}

/// Fails where the call's field has no sites and `refused` holds of its channels. Each channel is
/// one value or a field of the call's sites, so the field of none is where the counts can differ.
void check_sites(Lo& lo, const Call& call, bool refused, const std::string& text) {
  if (!refused || !lo.kinds.of(call.node).is_field()) return;
  Ex some = lo.bin(INe, *lo.chain_count, lo.integer(0));
  lo.at_depth(lo.depth() - 1, [&] { lo.check(some, FailCode::ChannelsZip, text); });
}

/// A channel of one value serves every site, but it cannot stand beside a field of none.
void check_channels(Lo& lo, const Call& call) {
  bool single = false;
  std::vector<std::string_view> counts;
  for (NodeId channel : call.args) {
    bool field = lo.kinds.of(channel).is_field();
    single |= !field;
    counts.push_back(field ? "0" : "1");
  }
  check_sites(lo, call, single,
              base::format("each channel must give one value apiece or one for all; the channels "
                           "have {} value(s)",
                           base::join(counts, ", ")));
}

/// A blend of colours takes no empty field for an end.
void check_color_ends(Lo& lo, const Call& call) {
  for (std::size_t end = 0; end < 2; ++end) {
    K kind = lo.kinds.of(call.args[end]);
    if (!kind.is_field()) continue;
    return check_sites(
        lo, call, true,
        base::format("`{}`: `v{}` must be a Color (one for all, or one apiece, with a hex Str the "
                     "scalar case); this value is Array<Color, {}>",
                     call.name, end, kind.rank));
  }
  check_channels(lo, call);
}

void rgb(Lo& lo, const Call& call) {
  check_channels(lo, call);
  lo.put(call.node, [&](std::size_t j) {
    return j < 3 ? lo.call(Fun::Lin, lo.real_at(call.args[j])) : lo.real(1.0);
  });
}

void oklch(Lo& lo, const Call& call) {
  check_channels(lo, call);
  stmt::Color::Oklch polar{lo.real_at(call.args[0]), lo.real_at(call.args[1]),
                           lo.real_at(call.args[2])};
  put_leaves(lo, call.node, color_from(lo, call.node, polar));
}

void mix(Lo& lo, const Call& call) {
  if (lo.elem_of(call.node).is(value::ElemKind::Color)) {
    check_color_ends(lo, call);
  } else {
    check_channels(lo, call);
  }
  Leaves from, to;
  for (std::size_t j = 0; j < lo.elem_of(call.node).dim(); ++j) {
    from.push_back(lo.real_at(call.args[0], j));
    to.push_back(lo.real_at(call.args[1], j));
  }
  put_leaves(lo, call.node, blend(lo, call.node, from, to, lo.real_at(call.args[2])));
}

/// A call of `interp` or `step`.
class Table {
 public:
  Table(Lo& lo, const Call& call)
      : lo_(lo),
        call_(call),
        stops_(lo.field_of(call.args[0])),
        values_(lo.field_of(call.args[1])) {}

  void lower() {
    Ex zips = lo_.bin(IEq, stops_.count, values_.count);
    Ex has_stops = lo_.bin(IGt, stops_.count, lo_.integer(0));
    Ex ordered = stops_are_ordered();
    lo_.at_depth(lo_.depth() - lo_.chain_site.has_value(), [&] {
      lo_.check(zips, FailCode::StopsZip,
                base::format("`{}`: the stops and the values must zip", call_.name));
      lo_.check(has_stops, FailCode::StopsZip,
                base::format("`{}` takes at least one stop", call_.name));
      lo_.check(ordered, FailCode::StopsOrder);
    });

    for (Ty carrier : lo_.carriers(call_.node)) {
      answer_.push_back(
          lo_.variable(reg_name("o", call_.node, {answer_.size()}), lo_.zero(carrier)));
    }
    if (lo_.guard()) {
      lo_.emit(stmt::If{lo_.bin(And, zips, has_stops), lo_.scope([&] { look_up(); }), {}});
    } else {
      look_up();
    }
    lo_.put(call_.node, [&](std::size_t j) { return lo_.r(answer_[j]); });
  }

 private:
  std::string name(std::string_view prefix) const { return reg_name(prefix, call_.node); }
  Ex stop(Ex position) { return lo_.conv(lo_.load(stops_.planes.front(), position), Ty::Real); }

  Leaves row(Ex position) {
    Leaves leaves;
    for (Ex plane : values_.planes) leaves.push_back(lo_.load(plane, position));
    return leaves;
  }

  void answer(const Leaves& leaves) {
    for (std::size_t j = 0; j < answer_.size(); ++j) {
      lo_.assign(answer_[j], lo_.conv(leaves[j], lo_.unit().reg(answer_[j]).ty));
    }
  }

  /// Emits a serial loop over the stops, of one assignment.
  void scan(Reg target, base::FunctionRef<Ex(Ex)> next) {
    Reg position = lo_.reg(name("s"), Ty::Int);
    Block body = {stmt::Assign{target, next(lo_.r(position))}};
    lo_.emit(stmt::For{position, lo_.integer(0), stops_.count, std::move(body)});
  }

  /// Worked out where the stops are, outside every loop that they do not depend on.
  Ex stops_are_ordered() {
    Reg ordered;
    lo_.at_depth(*lo_.depth_of(call_.args[0]), [&] {
      ordered = lo_.variable(name("ok"), lo_.boolean(true));
      scan(ordered, [&](Ex position) {
        Ex zero = lo_.integer(0);
        Ex before =
            lo_.sel(lo_.bin(IGt, position, zero), lo_.bin(ISub, position, lo_.integer(1)), zero);
        Ex finite = lo_.bin(Lt, lo_.call(Fun::Abs, stop(position)),
                            lo_.real(std::numeric_limits<double>::infinity()));
        return lo_.bin(And, lo_.r(ordered),
                       lo_.bin(And, finite, lo_.bin(Le, stop(before), stop(position))));
      });
    });
    return lo_.r(ordered);
  }

  /// Where the stops are even, the stop at or before the query: ⌊(q − first stop) · scale⌋, kept
  /// among the stops. The scale is worked out where the stops are. Any guess will do, since the
  /// walks that follow it make the answer exact.
  Ex first_guess(Ex query) {
    Ex origin, scale, top;
    lo_.at_depth(*lo_.depth_of(call_.args[0]), [&] {
      Ex zero = lo_.integer(0);
      Ex last = lo_.let(name("hi"), lo_.bin(ISub, stops_.count, lo_.integer(1)));
      top = lo_.let(name("top"), lo_.conv(lo_.sel(lo_.bin(IGt, last, zero), last, zero), Ty::Real));
      Reg first = lo_.variable(name("lo"), lo_.real(0.0));
      Reg even = lo_.variable(name("sc"), lo_.real(0.0));
      lo_.emit(stmt::If{lo_.bin(IGe, last, zero),
                        lo_.scope([&] {
                          lo_.assign(first, stop(zero));
                          Ex span = lo_.let(name("w"), lo_.bin(Sub, stop(last), lo_.r(first)));
                          Ex ratio = lo_.bin(Div, top, span);
                          lo_.assign(even, lo_.sel(lo_.bin(Gt, span, lo_.real(0.0)), ratio,
                                                   lo_.real(0.0)));
                        }),
                        {}});
      origin = lo_.r(first);
      scale = lo_.r(even);
    });
    Ex place = lo_.let(name("g"), lo_.bin(Mul, lo_.bin(Sub, query, origin), scale));
    Ex inside = lo_.sel(lo_.bin(Lt, place, top), place, top);
    return lo_.conv(lo_.sel(lo_.bin(Gt, place, lo_.real(0.0)), inside, lo_.real(0.0)), Ty::Int);
  }

  /// Moves `position` to `next` for as long as `onward` holds.
  void walk(Reg position, Ex onward, Ex next) {
    lo_.emit(stmt::Loop{
        {stmt::If{lo_.logical_not(onward), {stmt::Break{}}, {}}, stmt::Assign{position, next}}});
  }

  /// Finds the last stop at or below the query, or the first stop where there is none.
  void look_up() {
    Ex query = lo_.let(name("q"), lo_.real_at(call_.args[2]));
    Reg position = lo_.variable(name("ix"), first_guess(query));
    Ex found = lo_.r(position);
    Ex one = lo_.integer(1);
    walk(position,
         lo_.bin(And, lo_.bin(IGt, found, lo_.integer(0)), lo_.bin(Gt, stop(found), query)),
         lo_.bin(ISub, found, one));
    Ex after = lo_.bin(IAdd, found, one);
    Ex inside = lo_.bin(ILt, after, stops_.count);
    walk(position, lo_.bin(And, inside, lo_.bin(Le, stop(lo_.sel(inside, after, found)), query)),
         after);
    if (call_.builtin == BuiltinId::Step) return answer(row(found));

    Ex next = lo_.let(name("nx"), lo_.bin(IAdd, found, one));
    lo_.emit(stmt::If{lo_.bin(IGe, next, stops_.count), lo_.scope([&] { answer(row(found)); }),
                      lo_.scope([&] { interpolate(query, found, next); })});
    for (Reg leaf : answer_) {
      lo_.assign(leaf, lo_.sel(lo_.call(Fun::IsNan, query), query, lo_.r(leaf)));
    }
  }

  void interpolate(Ex query, Ex found, Ex next) {
    Ex zero = lo_.real(0.0);
    Ex one = lo_.real(1.0);
    Ex from = lo_.let(name("s0"), stop(found));
    Ex to = lo_.let(name("s1"), stop(next));
    Ex ratio = lo_.bin(Div, lo_.bin(Sub, query, from), lo_.bin(Sub, to, from));
    Ex free = lo_.let(name("f"), lo_.sel(lo_.bin(Eq, to, from), zero, ratio));
    Ex capped = lo_.sel(lo_.bin(Gt, free, one), one, free);
    Ex fraction = lo_.let(name("t"), lo_.sel(lo_.bin(Lt, free, zero), zero, capped));
    answer(blend(lo_, call_.node, row(found), row(next), fraction));
  }

  Lo& lo_;
  const Call& call_;
  val::Field stops_;
  val::Field values_;
  std::vector<Reg> answer_;
};

void table(Lo& lo, const Call& call) { Table(lo, call).lower(); }

constexpr BuiltinLowering rows[] = {
    {BuiltinId::Rgb, rgb},      {BuiltinId::Oklch, oklch}, {BuiltinId::Mix, mix},
    {BuiltinId::Interp, table}, {BuiltinId::Step, table},
};

}  // namespace

std::span<const BuiltinLowering> color_builtins() { return rows; }

}  // namespace sorvel::kernel::lower

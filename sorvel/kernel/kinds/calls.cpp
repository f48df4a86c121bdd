#include "sorvel/kernel/kinds/calls.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/contains.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/function_rows.h"
#include "sorvel/kernel/kinds/constructors.h"
#include "sorvel/kernel/kinds/operators.h"
#include "sorvel/kernel/kinds/pass.h"
#include "sorvel/kernel/kinds/subscripts.h"
#include "sorvel/kernel/literals.h"
#include "sorvel/value/rational.h"

namespace sorvel::kernel::kinds {
namespace {

using builtins::BuiltinId;
using graph::kind::real_vector_width;

/// One call, and the tests that several rules put to its arguments.
class CallAdmission {
 public:
  CallAdmission(Pass& pass, const Op::Call& op)
      : pass(pass), graph(pass.graph), op(op), name(graph::spelling(op.called)), args(op.args) {}

  Result<KernelKind> kind(std::size_t i) { return pass.admit(args[i]); }
  Result<KernelKind> value(std::size_t i) { return pass.admit_value(args[i]); }
  bool is_list(std::size_t i) const { return pass.is_list(args[i]); }
  const Elem& elem(KernelKind kind) const { return pass.kinds.elem(kind); }
  std::string word(KernelKind kind) const { return pass.kinds.word(kind); }

  /// The refusal of a call that the evaluator refuses too, or answers in another fiber.
  base::Failure refuse() const { return outside_slice(base::format("`{}`", name)); }

  Result<> takes(std::size_t count, std::string_view what) const {
    if (args.size() == count) return {};
    return base::fail("`{}` takes {}, got {}", name, what, args.size());
  }

  /// Adds an argument to those that are read site by site, over one box.
  Result<> zip(KernelKind kind) {
    rank_ = TRY(zips(name, rank_, kind.rank));
    return {};
  }

  /// Adds an argument to those that are lined up by their counts. A field of another rank may
  /// stand beside the others, if it holds one site; the lowering checks that it does.
  void pair(KernelKind kind) { rank_ = std::max(rank_, kind.rank); }

  Result<KernelKind> number(NodeId node) {
    KernelKind kind = TRY(pass.admit(node));
    if (kind.is_number()) return kind;
    return base::fail("`{}` reads a number or a Real-fibered field; this argument is a {}", name,
                      word(kind));
  }

  Result<KernelKind> ordered(NodeId node) {
    KernelKind kind = TRY(pass.admit(node));
    if (kind.is(KernelKind::Fiber) && elem(kind).ordered_components()) return kind;
    return base::fail(
        "`{}` compares fibers whose components are Real or Int; this argument is a {}", name,
        word(kind));
  }

  Result<KernelKind> vector(std::size_t i) {
    KernelKind kind = TRY(value(i));
    if (real_vector_width(elem(kind))) return kind;
    if (kind.is_number()) {
      return base::fail(
          "`{}` contracts a fiber index; this argument's fiber is Real — scale a Real-fibered "
          "value with `*`",
          name);
    }
    return base::fail("`{}`: expected vector-fibered values, got a {} — build one with `vec`", name,
                      word(kind));
  }

  Result<> not_rational(std::size_t i) {
    const Elem* fiber = pass.kinds.fiber(TRY(kind(i)));
    return fiber && value::rational::is_rational(*fiber) ? refuse_rational() : Result<>();
  }

  Pass& pass;
  const Graph& graph;
  const Op::Call& op;
  std::string_view name;
  std::span<const NodeId> args;

 private:
  std::size_t rank_ = 0;
};

// Numbers.

Result<> numbers(CallAdmission& call) {
  for (NodeId argument : call.args) TRY(call.zip(TRY(call.number(argument))));
  return {};
}

Result<> inexact_number(CallAdmission& call) {
  TRY(call.not_rational(0));
  return numbers(call);
}

Result<> abs(CallAdmission& call) {
  return call.elem(TRY(call.value(0))).is(ElemKind::Complex) ? Result<>() : inexact_number(call);
}

/// A function that the evaluator takes of a Complex in ℂ, and of any other number as a Real.
Result<> analytic(CallAdmission& call) {
  return call.elem(TRY(call.value(0))).is(ElemKind::Complex) ? Result<>() : numbers(call);
}

Result<> sign(CallAdmission& call) {
  KernelKind kind = TRY(call.kind(0));
  if (kind.is(KernelKind::Fiber)) {
    const Elem& fiber = call.elem(kind);
    Elem sample = fiber.is(ElemKind::Vec) ? fiber.element() : fiber;
    if (graph::kind::is_real_or_int(sample) || sample.is(ElemKind::Rational)) return {};
  }
  return base::fail(
      "`sign` reads a Real, Int or Rational sample, or a Vector of them; this argument is a {}",
      call.word(kind));
}

Result<> clamp(CallAdmission& call) {
  const Op::List* bounds = clamp_bounds(call.graph, call.op);
  if (!bounds || bounds->items.size() != 2) {
    return base::fail("`clamp`: the range must be a literal `[lo, hi]` pair in a kernel");
  }
  TRY(call.number(call.args[0]));
  bool has_field = false;
  for (NodeId bound : bounds->items) has_field |= TRY(call.number(bound)).is_field();
  return has_field ? call.refuse() : Result<>();
}

Result<> int_pair(CallAdmission& call, std::array<std::string_view, 2> operands,
                  std::string_view answer, std::string_view advice) {
  for (std::size_t i = 0; i < operands.size(); ++i) {
    KernelKind kind = TRY(call.number(call.args[i]));
    if (!kind.is_int()) {
      return base::fail("`{}` must take two Int operands ({}); this call's {} is a {} value — {}",
                        call.name, answer, operands[i], call.elem(kind).fmt(), advice);
    }
    TRY(call.zip(kind));
  }
  return {};
}

Result<> division(CallAdmission& call) {
  return int_pair(call, {"dividend", "divisor"}, "the quotient and the remainder in ℤ",
                  "use `/` for the quotient in ℝ");
}

Result<> bits(CallAdmission& call) {
  return int_pair(
      call, {"first operand", "second operand"}, "the binary digits of a whole number",
      "the bit operations are ℤ's own, and a number in ℝ states no binary digits to read");
}

Result<> ilog2(CallAdmission& call) {
  KernelKind kind = TRY(call.number(call.args[0]));
  if (kind.is_int()) return {};
  return base::fail(
      "`{}` must take an Int (the position of a whole number's highest binary digit); this call's "
      "argument is a {} value — use `log(x) / log(2.0)` for the logarithm in ℝ",
      call.name, call.elem(kind).fmt());
}

// Vectors, sites, matrices and complex numbers.

Result<> vec(CallAdmission& call) {
  if (!call.args.empty()) return numbers(call);
  return base::fail("`{}` expects one component or more, got 0", call.name);
}

Result<> site(CallAdmission& call) {
  if (call.args.empty() || call.args.size() > 8) {
    return base::fail("`{}` expects between 1 and 8 coordinates, got {}", call.name,
                      call.args.size());
  }
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    KernelKind kind = TRY(call.kind(i));
    if (!kind.is_int()) {
      return base::fail(
          "`{}`: the coordinates must be Ints, or fields of them; this coordinate{} (R:site-value)",
          call.name,
          kind.is(KernelKind::Fiber) ? "'s fiber is " + call.elem(kind).fmt()
                                     : " is a " + call.word(kind));
    }
    TRY(call.zip(kind));
  }
  return {};
}

Result<> extent(CallAdmission& call) {
  if (call.args.size() != 1) return site(call);
  KernelKind kind = TRY(call.kind(0));
  if (kind.is(KernelKind::Fiber) && kind.is_single()) return site(call);
  return base::fail(
      "`{}` over a field of samples reports the span they cover, which is an Interval; the "
      "one-wide `Extent<1>` takes one bare Int (R:element-extents, R:site-value)",
      call.name);
}

Result<> dot(CallAdmission& call) {
  KernelKind left = TRY(call.vector(0));
  KernelKind right = TRY(call.vector(1));
  TRY(zips(call.name, left.rank, right.rank));
  if (left.element == right.element) return {};
  return base::fail(
      "`{}` contracts one index of each fiber, and Vector<Real,{}> against Vector<Real,{}> admits "
      "no such pairing",
      call.name, call.elem(left).width(), call.elem(right).width());
}

Result<> norm(CallAdmission& call) {
  TRY(call.vector(0));
  return {};
}

Result<> mat(CallAdmission& call) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    KernelKind row = TRY(call.kind(i));
    std::optional<std::size_t> width =
        row.is(KernelKind::Fiber) ? real_vector_width(call.elem(row)) : std::nullopt;
    if (!width) {
      return base::fail(
          "`mat`: each row is a `vec(…)` of Reals, or a field of them; this row is a {}",
          call.word(row));
    }
    if (i > 0 && width != columns) {
      return base::fail(
          "`mat`: the rows must share one width; this call mixes Vector<Real, {}> with "
          "Vector<Real, {}>",
          columns, *width);
    }
    columns = *width;
    TRY(call.zip(row));
  }
  return mat_widths(call.name, Elem::mat(call.args.size(), columns));
}

Result<Elem> matrix_of(CallAdmission& call) {
  KernelKind kind = TRY(call.kind(0));
  if (!kind.is(KernelKind::Fiber)) {
    return base::fail("`{}` reads a `Mat`, or a field of them; this argument is a {}", call.name,
                      call.word(kind));
  }
  const Elem& fiber = call.elem(kind);
  if (!fiber.is(ElemKind::Mat)) {
    return base::fail(
        "`{}` reads the `Mat` fiber in a kernel; this fiber is {} — the group and "
        "metric fibers state no row (R:group-fiber)",
        call.name, fiber.fmt());
  }
  TRY(mat_widths(call.name, fiber));
  return fiber;
}

Result<> matrix(CallAdmission& call) {
  TRY(matrix_of(call));
  return {};
}

Result<> square_matrix(CallAdmission& call) {
  Elem fiber = TRY(matrix_of(call));
  if (fiber.rows() == fiber.columns()) return {};
  return base::fail("`{}`: the matrix must be square; this fiber is {}", call.name, fiber.fmt());
}

/// A kernel's answer has the rank of the right-hand side, as the document's kind states it, so a
/// field of systems solves a field of right-hand sides, or one right-hand side is solved by one
/// system or by each system of a field that it is written beside.
Result<> solve(CallAdmission& call) {
  TRY(square_matrix(call));
  KernelKind system = TRY(call.kind(0));
  KernelKind target = TRY(call.vector(1));
  std::size_t size = call.elem(system).rows();
  if (call.elem(target).width() != size) {
    return base::fail("`solve`: `b` is a Vector<Real,{}> channel, and this is a {}", size,
                      call.word(target));
  }
  if (system.rank > target.rank) {
    return outside_slice("`solve` of a field of systems against one right-hand side");
  }
  TRY(call.zip(system));
  return call.zip(target);
}

/// The diagonal is a List written in place, of numbers that a kernel holds one by one.
Result<> diag(CallAdmission& call) {
  TRY(call.takes(1, "a List of numbers"));
  const auto* list = call.graph.as<Op::List>(call.args[0]);
  if (!list || list->items.empty()) return call.refuse();
  for (NodeId item : list->items) {
    KernelKind kind = TRY(call.pass.admit_value(item));
    if (!kind.is_single() || !kind.is_number()) {
      return outside_slice("a `diag` of a List that holds a " + call.word(kind));
    }
  }
  return {};
}

Result<> complex(CallAdmission& call) {
  TRY(call.takes(2, "two numbers"));
  return numbers(call);
}

Result<> arg(CallAdmission& call) {
  KernelKind kind = TRY(call.value(0));
  if (kind.is_real() || kind == KernelKind::fiber(int_elem)) return {};
  return call.elem(kind).is(ElemKind::Complex) ? Result<>() : call.refuse();
}

Result<> conj(CallAdmission& call) {
  KernelKind kind = TRY(call.value(0));
  if (kind.is_number() || call.elem(kind).is(ElemKind::Complex)) return arg(call);
  return base::fail("`{}` conjugates a Complex; this argument is a {}", call.name, call.word(kind));
}

// Colours and interpolation.

Result<> numbers_paired(CallAdmission& call, std::size_t count, std::string_view what) {
  TRY(call.takes(count, what));
  for (NodeId argument : call.args) call.pair(TRY(call.number(argument)));
  return {};
}

Result<> channels(CallAdmission& call) { return numbers_paired(call, 3, "three channels"); }

Result<> channels_and_alpha(CallAdmission& call) {
  return numbers_paired(call, 4, "three channels and an alpha");
}

Result<> hex(CallAdmission& call) {
  if (literal_argument(call.graph, call.op)) return {};
  return outside_slice("`hex` of anything but a literal");
}

bool blends(const Elem& fiber) {
  return fiber.is(ElemKind::Real) || fiber.is(ElemKind::Color) || real_vector_width(fiber);
}

/// The evaluator blends fewer pairs of endpoints than their fibers would suggest.
bool evaluator_mixes(const CallAdmission& call, KernelKind from, KernelKind to) {
  if (call.elem(from).is(ElemKind::Color)) return from.rank <= 1 && to.rank <= 1;
  if (!from.is_number()) return true;
  if (from.is_int()) return false;
  return from.is_field() ? to.is_real() && to.is_field() : to.is_single();
}

Result<> mix(CallAdmission& call) {
  TRY(call.takes(3, "two endpoints and a blend"));
  // The evaluator blends no fraction, though it takes one as the blend.
  for (NodeId endpoint : call.args.first(2)) {
    if (fraction_literal(call.graph, endpoint)) return refuse_rational();
  }
  KernelKind from = TRY(call.kind(0));
  KernelKind to = TRY(call.kind(1));
  if (!from.is(KernelKind::Fiber) || !to.is(KernelKind::Fiber)) {
    return base::fail("`{}`: both endpoints must share one fiber; these are a {} and a {}",
                      call.name, call.word(from), call.word(to));
  }
  auto endpoint = [&](KernelKind kind) { return kind.is_int() ? Elem::real() : call.elem(kind); };
  if (endpoint(from) != endpoint(to)) {
    return base::fail("`{}`: both endpoints must share one fiber, got {} and {}", call.name,
                      endpoint(from).fmt(), endpoint(to).fmt());
  }
  if (!blends(endpoint(from))) return outside_slice("`mix` over " + endpoint(from).fmt());
  KernelKind blend = TRY(call.number(call.args[2]));
  for (KernelKind kind : {from, to, blend}) call.pair(kind);
  return evaluator_mixes(call, from, to) ? Result<>() : call.refuse();
}

Result<> lookup(CallAdmission& call) {
  TRY(call.takes(3, "stops, values and a query"));
  KernelKind stops = TRY(call.kind(0));
  if (!stops.is_number() || stops.rank != 1) {
    return base::fail("`{}`: the stops must be a rank-1 Real field; this argument is a {}",
                      call.name, call.word(stops));
  }
  KernelKind values = TRY(call.value(1));
  const Elem& fiber = call.elem(values);
  if (values.rank != 1 ||
      !(blends(fiber) || (values.is_int() && call.op.builtin() == BuiltinId::Step))) {
    return outside_slice(base::format("`{}` over a table of {}", call.name, call.word(values)));
  }
  TRY(call.number(call.args[2]));
  if (!call.is_list(1) || values.is_real() || fiber.is(ElemKind::Color)) return {};
  return outside_slice("a List");
}

// Whole fields.

/// `sum` and `mean`.
Result<> total(CallAdmission& call) {
  KernelKind kind = TRY(call.kind(0));
  // A field of Real vectors is added component by component, each in site order.
  if (kind.is(KernelKind::Fiber) && real_vector_width(call.elem(kind))) return call.zip(kind);
  TRY(inexact_number(call));
  // The evaluator answers the Real 5.0 for `sum(5)`, whose kind in the document is Int.
  return call.op.builtin() == BuiltinId::Sum && kind == KernelKind::fiber(int_elem) ? call.refuse()
                                                                                    : Result<>();
}

Result<> extremum(CallAdmission& call) {
  if (call.args.size() == 1) TRY(call.not_rational(0));
  Elem shared = call.elem(TRY(call.ordered(call.args[0])));
  for (NodeId argument : call.args) {
    KernelKind kind = TRY(call.ordered(argument));
    TRY(call.zip(kind));
    const Elem& fiber = call.elem(kind);
    if (fiber == shared) continue;
    if (fiber.realified() != shared.realified()) {
      return base::fail(
          "`{}` lifts over a fiber's components, so its operands must state one fiber; this call "
          "compares {} against {}",
          call.name, shared.fmt(), fiber.fmt());
    }
    shared = shared.realified();
  }
  return {};
}

Result<> arg_extremum(CallAdmission& call) {
  KernelKind kind = TRY(call.number(call.args[0]));
  if (kind.rank == 1) return {};
  return base::fail(
      "`{}` takes a field of rank 1 (the call reads the sites of one axis); this argument has rank "
      "{} — read the axis out with a comprehension, `for i in 0..n {{ a[i, k] }}`",
      call.name, kind.rank);
}

Result<> len(CallAdmission& call) {
  KernelKind kind = TRY(call.kind(0));
  if (kind.has_value()) return {};
  return base::fail(
      "`{}` counts the sites of a field, a `List<T>` over a fiber among them; this argument is a "
      "{} — a Str's character count stands outside the numeric subset",
      call.name, call.word(kind));
}

Result<> space(CallAdmission& call) {
  KernelKind kind = TRY(call.kind(0));
  if (kind.is_field()) return {};
  if (!kind.has_value()) {
    return base::fail("`{}` reads the box a field lives over; this argument is a {}", call.name,
                      call.word(kind));
  }
  return base::fail(
      "`{}` reads the box a field lives over, and this argument is a {} — a rank-0 value lives "
      "over the point box, which names no axis (R:rank-zero)",
      call.name, call.word(kind));
}

Result<> box_and_footprint(CallAdmission& call) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (call.graph.is<Op::List>(call.args[i]) || call.graph.is<Op::Range>(call.args[i])) continue;
    if (call.pass.kinds.space_rank(TRY(call.kind(i)))) continue;
    return base::fail(
        "`{}` reads its {} as a range, a box literal or a `Space<k>` value; this one stands alone, "
        "which is a value rather than a box, so the call stays with the session (R:site-value)",
        call.name, i == 0 ? "box" : "footprint");
  }
  std::size_t rank = TRY(admit_box(call.pass, call.args[0]));
  std::optional<graph::ConstSpace> footprint = graph::const_space(call.graph, call.args[1]);
  if (!footprint) {
    return base::fail(
        "`{}` reads a footprint stated in the document, `[-1..2, -1..2]` — this call's footprint "
        "is computed at run time, so a kernel has no box to fold and the call stays with the "
        "session",
        call.name);
  }
  if (footprint->starts.size() == rank) return {};
  return base::fail(
      "`{}` reads a footprint of the box's own rank; this box has rank {} and the footprint has "
      "rank {}",
      call.name, rank, footprint->starts.size());
}

Result<> array(CallAdmission& call) {
  const auto* list = call.graph.as<Op::List>(call.args[0]);
  if (!list) {
    return base::fail(
        "`array` takes a List of sites, `array([0.0, 1.0])`; this argument is something else");
  }
  if (list->items.empty()) {
    return base::fail(
        "`array` takes a List holding at least one site — a field is a fiber over a box, and an "
        "empty List names no fiber");
  }
  if (!stated_table(call.graph, call.args[0])) TRY(call.kind(0));
  return {};
}

Result<> flatten(CallAdmission& call) {
  if (call.args.size() != 1) {
    return base::fail("`{}` takes one field, got {} arguments", call.name, call.args.size());
  }
  KernelKind kind = TRY(call.kind(0));
  if (kind.is_field()) return {};
  return base::fail("`{}` takes a field; this argument is a {}", call.name, call.word(kind));
}

Result<> concat(CallAdmission& call) {
  if (call.args.size() != 2) return outside_slice("`concat` over other than two series");
  KernelKind left = TRY(call.kind(0));
  KernelKind right = TRY(call.kind(1));
  if (left.rank != 1 || right.rank != 1) {
    return outside_slice("`concat` over other than rank-1 fields");
  }
  if (left != right) {
    return base::fail("`{}` takes two series of one fiber; these are a {} and a {}", call.name,
                      call.word(left), call.word(right));
  }
  int lists = call.is_list(0) + call.is_list(1);
  return lists > (left.is_real() ? 1 : 0) ? outside_slice("a List") : Result<>();
}

/// Classification has required its message to be a literal.
Result<> refuse(CallAdmission&) { return {}; }

/// Where a builtin takes a List for a field, as the evaluator does.
enum class Lists : std::uint8_t {
  Nowhere,
  Second,
  Alone,     ///< As its only argument.
  Anywhere,  ///< Wherever its rule does not refuse one.
};

struct KindRule {
  BuiltinId id;
  /// Null for a builtin that no kernel computes.
  Result<> (*rule)(CallAdmission&) = nullptr;
  Lists lists = Lists::Nowhere;

  bool takes_list(std::size_t position, std::size_t count) const {
    return lists == Lists::Anywhere || (lists == Lists::Second && position == 1) ||
           (lists == Lists::Alone && count == 1);
  }
};

using enum BuiltinId;
constexpr Result<> (*outside)(CallAdmission&) = nullptr;

constexpr KindRule computed[] = {
    {Sin, analytic},
    {Cos, analytic},
    {Tan, analytic},
    {Asin, analytic},
    {Acos, analytic},
    {Atan, analytic},
    {Atan2, numbers},
    {Exp, analytic},
    {Log, analytic},
    {Log10, numbers},
    {Sqrt, analytic},
    {Floor, inexact_number},
    {Abs, abs},
    {Sign, sign},
    {Clamp, clamp, Lists::Second},
    {Div, division},
    {Mod, division},
    {BitAnd, bits},
    {BitOr, bits},
    {BitXor, bits},
    {ILog2, ilog2},
    {Vec, vec, Lists::Anywhere},
    {Site, site, Lists::Anywhere},
    {Extent, extent, Lists::Anywhere},
    {Dot, dot},
    {Norm, norm},
    {Mat, mat},
    {Det, square_matrix},
    {Inv, square_matrix},
    {Trace, square_matrix},
    {Transpose, matrix},
    {Solve, solve},
    {Diag, diag, Lists::Alone},
    {Complex, complex, Lists::Anywhere},
    {Arg, arg},
    {Conj, conj},
    {Rgb, channels, Lists::Anywhere},
    {Rgba, channels_and_alpha, Lists::Anywhere},
    {Oklch, channels, Lists::Anywhere},
    {Hex, hex},
    {Mix, mix},
    {Interp, lookup, Lists::Anywhere},
    {Step, lookup, Lists::Anywhere},
    {Sum, total, Lists::Alone},
    {Mean, total, Lists::Alone},
    {Min, extremum, Lists::Alone},
    {Max, extremum, Lists::Alone},
    {ArgMin, arg_extremum},
    {ArgMax, arg_extremum},
    {Len, len, Lists::Alone},
    {Space, space},
    {Interior, box_and_footprint, Lists::Anywhere},
    {Exterior, box_and_footprint, Lists::Anywhere},
    {Array, array, Lists::Alone},
    {Flatten, flatten},
    {Concat, concat, Lists::Anywhere},
    {Refuse, refuse},
};

constexpr auto interpreted = kernel::table::rows_of_interpreted([](BuiltinId id) {
  return KindRule{id, outside};
});

constexpr std::array<KindRule, builtins::builtin_count> kind_rules =
    builtins::by_id(computed, interpreted);

}  // namespace

std::size_t paired_rank(std::span<const std::size_t> ranks, std::optional<std::size_t> written) {
  if (written && *written > 0 && base::contains(ranks, *written)) return *written;
  return ranks.empty() ? 0 : std::ranges::max(ranks);
}

NodeId ranked_by_port(const Graph& graph, NodeId written) {
  while (const auto* read = graph.as<Op::Component>(written)) written = read->operand;
  return written;
}

bool pairs_by_count(const Op::Call& op) {
  return op.builtin() == Rgb || op.builtin() == Rgba || op.builtin() == Oklch ||
         op.builtin() == Mix;
}

std::optional<KernelKind> paired_kind(Pass& pass, NodeId node, const Op::Call& op) {
  if (!pairs_by_count(op)) return std::nullopt;
  std::optional<std::size_t> common = 0;
  std::vector<std::size_t> ranks;
  for (NodeId argument : op.args) {
    ranks.push_back(pass.kinds.of(argument).rank);
    common = common ? graph::kind::common_rank(*common, ranks.back()) : std::nullopt;
  }
  if (common) return std::nullopt;
  std::size_t rank = paired_rank(ranks, pass.kinds.written_rank(node));
  KernelKind from = pass.kinds.of(op.args.front());
  if (op.builtin() != Mix) return pass.kinds.kind_of(Elem::color(), rank);
  return pass.kinds.kind_of(from.is_int() ? Elem::real() : pass.kinds.elem(from), rank);
}

Result<> admit_call(Pass& pass, const Op::Call& op) {
  const KindRule* builtin = nullptr;
  if (op.called.is<graph::Called::Product>() || op.called.is<graph::Called::Constructor>()) {
    TRY(admit_constructor(pass, op));
  } else {
    builtin = op.builtin() ? &kind_rules[std::to_underlying(*op.builtin())] : nullptr;
    if (!builtin || !builtin->rule)
      return outside_slice(base::format("`{}`", graph::spelling(op.called)));
    CallAdmission call(pass, op);
    TRY(builtin->rule(call));
  }
  for (std::size_t i = 0; i < op.args.size(); ++i) {
    if (builtin && builtin->takes_list(i, op.args.size())) continue;
    if (pass.is_list(op.args[i])) return outside_slice("a List");
  }
  return {};
}

}  // namespace sorvel::kernel::kinds

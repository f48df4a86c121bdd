#include "sorvel/graph/diff.h"

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "base/contains.h"
#include "base/depth.h"
#include "base/match.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/queries.h"
#include "sorvel/graph/walk.h"

namespace sorvel::graph::diff {
namespace {

using Nodes = std::vector<NodeId>;
using Tangent = Result<NodeId>;

base::Failure refusal(std::string_view why) { return base::fail("{} — {}", why, roster); }

/// Builds nodes, folding the constants 0 and 1 so that repeated derivatives grow no dead terms.
///
/// Node ids show in emitted source, and C++ leaves the order of arguments open. So wherever two
/// arguments both build a node, at least the first is built in a statement of its own.
class Algebra {
 public:
  explicit Algebra(Graph& graph) : graph_(graph) {}

  NodeId real(double value) { return graph_.intern(Op::Real{value}); }
  NodeId binary(BinOp code, NodeId a, NodeId b) { return graph_.intern(Op::Binary{a, b, code}); }
  NodeId apply(Called called, Nodes args) {
    return graph_.intern(Op::Call{std::move(called), std::move(args)});
  }

  bool is_zero(NodeId node) const { return is_literal(node, 0); }
  bool is_one(NodeId node) const { return is_literal(node, 1); }

  NodeId d_add(NodeId a, NodeId b) {
    return is_zero(a) ? b : is_zero(b) ? a : binary(BinOp::Add, a, b);
  }
  NodeId d_sub(NodeId a, NodeId b) {
    return is_zero(b) ? a : is_zero(a) ? d_neg(b) : binary(BinOp::Sub, a, b);
  }
  NodeId d_mul(NodeId a, NodeId b) {
    if (is_zero(a) || is_zero(b)) return real(0.0);
    return is_one(a) ? b : is_one(b) ? a : binary(BinOp::Mul, a, b);
  }
  NodeId d_div(NodeId a, NodeId b) {
    return is_zero(a) || is_one(b) ? a : binary(BinOp::Div, a, b);
  }
  NodeId d_neg(NodeId a) { return is_zero(a) ? a : graph_.intern(Op::Neg{a}); }

  /// A zero with the box and the fiber of `node`.
  NodeId zero_like(NodeId node) { return binary(BinOp::Mul, real(0.0), node); }

  /// The same as a difference, which is never -0.0 and leaves an Int an Int.
  NodeId no_change(NodeId node) { return binary(BinOp::Sub, node, node); }

  /// √(1 − u²).
  NodeId cosine_of_asin(NodeId u) {
    NodeId one = real(1.0);
    return apply(builtins::BuiltinId::Sqrt, {d_sub(one, d_mul(u, u))});
  }

 protected:
  Graph& graph_;

 private:
  /// A Real is tested on its bits, so that -0.0 is not zero.
  bool is_literal(NodeId node, int value) const {
    if (const auto* whole = graph_.as<Op::Int>(node)) return whole->value == value;
    const auto* literal = graph_.as<Op::Real>(node);
    return literal && *literal == Op::Real{static_cast<double>(value)};
  }
};

using builtins::BuiltinId;

/// How a call of a builtin is differentiated.
enum class Rule : std::uint8_t {
  None,         ///< It carries no derivative, and `call_refusal` says why.
  OfShaped,     ///< Linear in its first argument, whose tangent keeps that argument's box.
  Linear,       ///< Linear in its first argument.
  Joined,       ///< It joins its arguments, and so their tangents, each with its own box.
  Built,        ///< It builds one value of its arguments, and so of their tangents.
  Chained,      ///< A function of one argument, by its chain rule.
  Itself,       ///< A refusal, which stands for its own derivative.
  Angle,        ///< `atan2`.
  Contraction,  ///< `dot`.
  Clamped,      ///< `clamp`.
};

/// The chain rule of a function of one argument: `n` is the call, `u` its argument.
using ChainRule = NodeId (*)(Algebra& a, NodeId n, NodeId u, NodeId du);

struct DiffRow {
  BuiltinId id;
  Rule rule;
  ChainRule tangent = nullptr;
};

using enum BuiltinId;

constexpr DiffRow chained(BuiltinId id, ChainRule tangent) { return {id, Rule::Chained, tangent}; }

constexpr DiffRow chain_rules[] = {
    chained(Sin,
            [](Algebra& a, NodeId, NodeId u, NodeId du) { return a.d_mul(a.apply(Cos, {u}), du); }),
    chained(Cos, [](Algebra& a, NodeId, NodeId u,
                    NodeId du) { return a.d_mul(a.d_neg(a.apply(Sin, {u})), du); }),
    chained(Tan,
            [](Algebra& a, NodeId, NodeId u, NodeId du) {
              NodeId cosine = a.apply(Cos, {u});
              return a.d_div(du, a.d_mul(cosine, cosine));
            }),
    chained(Exp, [](Algebra& a, NodeId n, NodeId, NodeId du) { return a.d_mul(n, du); }),
    chained(Log, [](Algebra& a, NodeId, NodeId u, NodeId du) { return a.d_div(du, u); }),
    chained(Log10, [](Algebra& a, NodeId, NodeId u,
                      NodeId du) { return a.d_div(du, a.d_mul(u, a.apply(Log, {a.real(10.0)}))); }),
    chained(Sqrt, [](Algebra& a, NodeId n, NodeId,
                     NodeId du) { return a.d_div(du, a.d_mul(a.real(2.0), n)); }),
    chained(Abs,
            [](Algebra& a, NodeId n, NodeId u, NodeId du) { return a.d_mul(a.d_div(u, n), du); }),
    chained(Asin, [](Algebra& a, NodeId, NodeId u,
                     NodeId du) { return a.d_div(du, a.cosine_of_asin(u)); }),
    chained(Acos,
            [](Algebra& a, NodeId, NodeId u, NodeId du) {
              NodeId negated = a.d_neg(du);
              return a.d_div(negated, a.cosine_of_asin(u));
            }),
    chained(Atan,
            [](Algebra& a, NodeId, NodeId u, NodeId du) {
              NodeId one = a.real(1.0);
              return a.d_div(du, a.d_add(one, a.d_mul(u, u)));
            }),
    chained(Norm,
            [](Algebra& a, NodeId n, NodeId u, NodeId du) {
              return a.d_div(a.apply(Dot, {u, du}), n);
            }),
};

constexpr DiffRow other_rules[] = {
    {Concat, Rule::Joined},    {Append, Rule::Joined},    {Reshape, Rule::OfShaped},
    {Flatten, Rule::OfShaped}, {Transpose, Rule::Linear}, {SwapAxes, Rule::OfShaped},
    {Vec, Rule::Built},        {Dot, Rule::Contraction},  {Complex, Rule::Built},
    {Atan2, Rule::Angle},      {Clamp, Rule::Clamped},    {Dft, Rule::OfShaped},
    {IDft, Rule::OfShaped},    {Sum, Rule::OfShaped},     {Mean, Rule::Linear},
    {Refuse, Rule::Itself},
};

constexpr DiffRow no_rules[] = {
    {Array, Rule::None},     {Shape, Rule::None},    {Site, Rule::None},
    {Space, Rule::None},     {Start, Rule::None},    {Upper, Rule::None},
    {Shift, Rule::None},     {Interior, Rule::None}, {Exterior, Rule::None},
    {Partition, Rule::None}, {Tile, Rule::None},     {Rel, Rule::None},
    {Mat, Rule::None},       {Diag, Rule::None},     {Det, Rule::None},
    {Trace, Rule::None},     {Solve, Rule::None},    {Covec, Rule::None},
    {Metric, Rule::None},    {Pull, Rule::None},     {XExtent, Rule::None},
    {YExtent, Rule::None},   {ZExtent, Rule::None},  {Conj, Rule::None},
    {Arg, Rule::None},       {Rot, Rule::None},      {Inv, Rule::None},
    {Extent, Rule::None},    {Pad, Rule::None},      {Width, Rule::None},
    {Center, Rule::None},    {Sign, Rule::None},     {Div, Rule::None},
    {Mod, Rule::None},       {BitAnd, Rule::None},   {BitOr, Rule::None},
    {BitXor, Rule::None},    {ILog2, Rule::None},    {Floor, Rule::None},
    {ArgSort, Rule::None},   {Min, Rule::None},      {Max, Rule::None},
    {Sort, Rule::None},      {ArgMin, Rule::None},   {ArgMax, Rule::None},
    {Median, Rule::None},    {Std, Rule::None},      {CumSum, Rule::None},
    {BinCount, Rule::None},  {Len, Rule::None},      {Ticks, Rule::None},
    {Fmt, Rule::None},       {Str, Rule::None},      {Frame, Rule::None},
    {Load, Rule::None},      {Merge, Rule::None},    {Keys, Rule::None},
    {Values, Rule::None},    {Join, Rule::None},     {Split, Rule::None},
    {Slice, Rule::None},     {Trim, Rule::None},     {LPad, Rule::None},
    {RPad, Rule::None},      {Contains, Rule::None}, {StartsWith, Rule::None},
    {EndsWith, Rule::None},  {Rgb, Rule::None},      {Rgba, Rule::None},
    {Oklch, Rule::None},     {Hex, Rule::None},      {Mix, Rule::None},
    {Interp, Rule::None},    {Step, Rule::None},     {Line, Rule::None},
    {Area, Rule::None},      {Points, Rule::None},   {Marks, Rule::None},
    {Segments, Rule::None},  {Span, Rule::None},     {Labels, Rule::None},
    {Faces, Rule::None},     {Edges, Rule::None},
};

constexpr std::array<DiffRow, builtins::builtin_count> diff_rows =
    builtins::by_id(chain_rules, other_rules, no_rules);

/// Why a call of `name` has no derivative.
base::Failure call_refusal(std::string_view name, std::optional<BuiltinId> builtin) {
  if (builtin == Conj || builtin == Arg || base::is_among(name, {"re", "im"})) {
    return refusal(
        base::format("`{}` is a real projection of ℂ and carries no ℂ-derivative "
                     "(R:diff-roster; Wirtinger calculus waits on a stated want)",
                     name));
  }
  if (builtin == Min || builtin == Max) {
    return refusal(base::format(
        "`{}`'s derivative follows the winning sample, and a tie at the seam names no winner",
        name));
  }
  if (builtin == Load) {
    return refusal(
        "a mark on `load`'s own slot: a path is discrete, and a derivative varies a real slot");
  }
  return refusal(base::format("`{}` carries no derivative rule", name));
}

/// Why an operation other than a call has no derivative.
base::Failure operation_refusal(const Op& op) {
  if (op.is<Op::Map>()) return refusal("a Map has no derivative");
  if (op.is<Op::Join>()) return refusal("a join has no derivative");
  if (op.is<Op::But>() || op.is<Op::SiteBut>())
    return refusal("a component update has no derivative");
  if (op.is<Op::Range>()) return refusal("a range describes an index space and has no derivative");
  if (const auto* view = op.as<Op::View>()) {
    return refusal(
        base::format("`{}` is a view constructor and carries no derivative", view->name));
  }
  if (const auto* fold = op.as<Op::Fold>()) {
    return refusal(
        fold->reduce
            ? "a reduce keeps no history, and the adjoint of a recurrence rides one, which this "
              "build does not differentiate — write the derivative of the step by hand, and walk "
              "it beside the state in the same `reduce` (R:reduce-header)"
            : "a fold's derivative is a fold over its reversed history (R:diff-roster), which this "
              "build does not differentiate — write the derivative of the step by hand, and walk "
              "it beside the state in the same `fold`");
  }
  if (op.is<Op::Comprehension>()) {
    return refusal(
        "a comprehension's adjoint is a comprehension over the same space (R:located-field), which "
        "this build does not differentiate — differentiate the body instead: write the "
        "derivative inside the comprehension, `for i in I { f'(u[i]) }`");
  }
  if (op.is<Op::State>()) {
    return refusal(
        "instance state carries no derivative — its value is written rather than computed "
        "(R:instance-state)");
  }
  base::unreachable("a leaf tangent is settled above");
}

/// The operand of an operation that hands its value through unchanged.
std::optional<NodeId> wrapped(const Op& op) {
  if (const auto* plus = op.as<Op::Pos>()) return plus->operand;
  if (const auto* hold = op.as<Op::Hold>()) return hold->operand;
  if (const auto* present = op.as<Op::Present>()) return present->operand;
  return std::nullopt;
}

/// One differentiation.
class Deriv : Algebra {
 public:
  Deriv(Graph& graph, NodeId wrt) : Algebra(graph), wrt_(wrt), readers_(graph, wrt) {}

  Tangent tangent(NodeId node) {
    if (node == wrt_) return real(1.0);
    if (!readers_.reads(node)) return real(0.0);
    return memoised(tangents_, &Deriv::by_operation, node);
  }

 private:
  using Memo = std::unordered_map<NodeId, NodeId>;

  /// The tangent with the box of `node`. The plain one drops constant terms and their boxes with
  /// them, which is wrong for whatever counts or picks sites: `sum(x + v)` grows by `len(v)`.
  Tangent shaped_tangent(NodeId node) { return memoised(shaped_, &Deriv::shape, node); }

  Tangent memoised(Memo& memo, Tangent (Deriv::*rule)(NodeId), NodeId node) {
    if (auto known = memo.find(node); known != memo.end()) return known->second;
    base::DepthGuard guard(depth_, base::chain_limit);
    if (guard.exceeded()) return base::Failure(guard.refusal("the expression to differentiate"));
    NodeId built = TRY((this->*rule)(node));
    memo.emplace(node, built);
    return built;
  }

  Tangent by_operation(NodeId node);
  Tangent shape(NodeId node);
  Tangent conditional(const Op::Conditional& choice);
  NodeId constant_branch(NodeId branch);
  Tangent component(const Op::Component& read);
  Tangent bin(NodeId node, const Op::Binary& op);
  NodeId power(NodeId node, NodeId u, NodeId v, NodeId du, NodeId dv);
  Tangent call(NodeId node, const Op::Call& op);
  Tangent atan2(NodeId y, NodeId x);
  Tangent dot(NodeId a, NodeId b);
  Tangent clamp(NodeId x, NodeId band);
  Result<bool> all_constant(const Nodes& items);
  Result<Nodes> pack(const Nodes& items);
  Result<Nodes> pack_components(const Op::Call& constructor);
  NodeId unfractioned(NodeId slope);
  Result<Nodes> shaped_tangents(const Nodes& items);
  NodeId list_like(const Op& list, Nodes items);

  NodeId wrt_;
  Readers readers_;
  Memo tangents_;
  Memo shaped_;
  std::size_t depth_ = 0;
};

Tangent Deriv::by_operation(NodeId node) {
  const Op& op = graph_.op(node);
  if (std::optional<NodeId> operand = wrapped(op)) return tangent(*operand);
  if (const Nodes* items = literal_items(op)) {
    if (TRY(all_constant(*items))) return real(0.0);
    return list_like(op, TRY(pack(*items)));
  }
  return base::match(
      op.form, [&](const Op::Neg& neg) -> Tangent { return d_neg(TRY(tangent(neg.operand))); },
      [&](const Op::Not&) -> Tangent { return real(0.0); },
      [&](const Op::SumTag&) -> Tangent { return real(0.0); },
      [&](const Op::Binary& binary) { return bin(node, binary); },
      [&](const Op::Call& applied) { return call(node, applied); },
      [&](const Op::Conditional& choice) { return conditional(choice); },
      [&](const Op::Subscript& read) -> Tangent {
        if (NodeId whole = TRY(tangent(read.base)); is_zero(whole)) return whole;
        NodeId shaped = TRY(shaped_tangent(read.base));
        return graph_.intern(Op::Subscript{shaped, read.selectors});
      },
      [&](const Op::Component& read) { return component(read); },
      [&](const Op::Variant& built) -> Tangent {
        Op::Variant derived = built;
        derived.payload = TRY(tangent(built.payload));
        return graph_.intern(std::move(derived));
      },
      [&](const Op::SumPayload& read) -> Tangent {
        return graph_.intern(Op::SumPayload{TRY(tangent(read.operand)), read.variant});
      },
      [&](const auto&) -> Tangent { return operation_refusal(op); });
}

Tangent Deriv::shape(NodeId node) {
  const Op& op = graph_.op(node);
  if (std::optional<NodeId> operand = wrapped(op)) return shaped_tangent(*operand);
  if (const Nodes* items = literal_items(op)) return list_like(op, TRY(shaped_tangents(*items)));
  if (const auto* choice = op.as<Op::Conditional>()) {
    NodeId then_tangent = TRY(shaped_tangent(choice->then_branch));
    NodeId else_tangent = TRY(shaped_tangent(choice->else_branch));
    return graph_.intern(Op::Conditional{choice->cond, then_tangent, else_tangent});
  }
  // These two may hold a List, which cannot be scaled, and their own rules keep the shape.
  const auto* applied = op.as<Op::Call>();
  bool keeps_shape = op.is<Op::Subscript>() || (applied && applied->builtin() == Append);
  NodeId plain = TRY(tangent(node));
  return keeps_shape && !is_zero(plain) ? plain : d_add(plain, zero_like(node));
}

Tangent Deriv::conditional(const Op::Conditional& choice) {
  NodeId then_tangent = TRY(tangent(choice.then_branch));
  NodeId else_tangent = TRY(tangent(choice.else_branch));
  if (is_zero(then_tangent) && is_zero(else_tangent)) return then_tangent;
  // The branches must still meet at one fiber, which a constant vector and the number 0 do not.
  if (is_zero(then_tangent)) then_tangent = constant_branch(choice.then_branch);
  if (is_zero(else_tangent)) else_tangent = constant_branch(choice.else_branch);
  return graph_.intern(Op::Conditional{choice.cond, then_tangent, else_tangent});
}

NodeId Deriv::constant_branch(NodeId branch) {
  const Op& op = graph_.op(branch);
  const auto* applied = op.as<Op::Call>();
  bool is_plain = op.is<Op::Int>() || op.is<Op::Real>() || op.is<Op::None>() || literal_items(op) ||
                  (applied && applied->builtin() == Refuse);
  return is_plain ? real(0.0) : no_change(branch);
}

Tangent Deriv::component(const Op::Component& read) {
  NodeId whole = TRY(tangent(read.operand));
  if (is_zero(whole)) return whole;
  // A number adds to a Complex or a product, and is all that is left when that term is constant.
  bool is_arithmetic = graph_.is<Op::Binary>(read.operand) || graph_.is<Op::Neg>(read.operand);
  if (read.key.name() && is_arithmetic) whole = d_add(whole, no_change(read.operand));
  return graph_.intern(Op::Component{read.key, whole});
}

Tangent Deriv::bin(NodeId node, const Op::Binary& op) {
  bool decides_a_truth = op.code > BinOp::Act;
  if (decides_a_truth) return real(0.0);

  NodeId u = op.lhs, v = op.rhs;
  NodeId du = TRY(tangent(u));
  NodeId dv = TRY(tangent(v));
  switch (op.code) {
    case BinOp::Add: return d_add(du, dv);
    case BinOp::Sub: return d_sub(du, dv);
    case BinOp::Mul: {
      NodeId left = d_mul(unfractioned(du), v);
      return d_add(left, d_mul(u, unfractioned(dv)));
    }
    case BinOp::Div: {
      // (du − (u / v)·dv) / v divides by v once, where (du·v − u·dv) / v² would square the
      // denominator again at every order and soon overflow it.
      if (is_zero(dv)) return d_div(du, v);
      NodeId numerator = d_sub(du, d_mul(node, dv));
      return d_div(numerator, v);
    }
    case BinOp::Pow: return power(node, u, v, du, dv);
    case BinOp::Act: {
      NodeId left = is_zero(du) ? du : binary(BinOp::Act, du, v);
      return d_add(left, is_zero(dv) ? dv : binary(BinOp::Act, u, dv));
    }
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Le:
    case BinOp::Gt:
    case BinOp::Ge:
    case BinOp::And:
    case BinOp::Or: break;
  }
  base::unreachable("a truth has no slope, and is answered before its operands are differentiated");
}

NodeId Deriv::power(NodeId node, NodeId u, NodeId v, NodeId du, NodeId dv) {
  if (!is_zero(dv)) {
    NodeId through_exponent = d_mul(dv, apply(BuiltinId::Log, {u}));
    return d_mul(node, d_add(through_exponent, d_div(d_mul(v, du), u)));
  }
  // Lowering the exponent, where dividing by the base would serve, keeps the slope finite at 0.
  NodeId exponent;
  if (const auto* whole = graph_.as<Op::Int>(v)) {
    exponent = graph_.intern(Op::Int{base::wrapping_sub(whole->value, 1)});
  } else if (const auto* literal = graph_.as<Op::Real>(v)) {
    exponent = real(literal->value - 1.0);
  } else {
    exponent = binary(BinOp::Sub, v, real(1.0));
  }
  NodeId lowered = is_one(exponent)    ? u
                   : is_zero(exponent) ? real(1.0)
                                       : binary(BinOp::Pow, u, exponent);
  return d_mul(d_mul(v, lowered), du);
}

Tangent Deriv::call(NodeId node, const Op::Call& op) {
  std::string_view name = spelling(op.called);
  const Nodes& args = op.args;
  NodeId u = args.front();

  std::optional<BuiltinId> id = op.builtin();
  if (!id) {
    if (!constructed_product(graph_, op)) return call_refusal(name, id);
    if (TRY(all_constant(args))) return real(0.0);
    return apply(op.called, TRY(pack_components(op)));
  }
  const DiffRow& row = diff_rows[std::to_underlying(*id)];
  switch (row.rule) {
    case Rule::OfShaped: {
      if (NodeId du = TRY(tangent(u)); is_zero(du)) return du;
      NodeId shaped = TRY(shaped_tangent(u));
      return *id == Reshape ? apply(*id, {shaped, args[1]}) : apply(*id, {shaped});
    }
    case Rule::Linear: {
      NodeId du = TRY(tangent(u));
      return is_zero(du) ? du : apply(*id, {du});
    }
    case Rule::Joined:
    case Rule::Built:
      if (TRY(all_constant(args))) return real(0.0);
      return apply(*id,
                   TRY(row.rule == Rule::Joined ? shaped_tangents(args) : pack_components(op)));
    case Rule::Chained: return row.tangent(*this, node, u, TRY(tangent(u)));
    case Rule::Itself: return node;
    case Rule::Angle: return atan2(u, args[1]);
    case Rule::Contraction: return dot(u, args[1]);
    case Rule::Clamped: return clamp(u, args[1]);
    case Rule::None: return call_refusal(name, id);
  }
  base::unreachable("every builtin has its rule");
}

Tangent Deriv::atan2(NodeId y, NodeId x) {
  NodeId dy = TRY(tangent(y));
  NodeId dx = TRY(tangent(x));
  NodeId turning = d_mul(x, dy);
  NodeId numerator = d_sub(turning, d_mul(y, dx));
  NodeId x_squared = d_mul(x, x);
  return d_div(numerator, d_add(x_squared, d_mul(y, y)));
}

Tangent Deriv::dot(NodeId a, NodeId b) {
  NodeId da = TRY(tangent(a));
  NodeId db = TRY(tangent(b));
  NodeId left = is_zero(da) ? da : apply(BuiltinId::Dot, {da, b});
  return d_add(left, is_zero(db) ? db : apply(BuiltinId::Dot, {a, db}));
}

/// The slope is (sign(x − lo) − sign(x − hi)) / 2: 1 inside the band, and 0 outside it.
Tangent Deriv::clamp(NodeId x, NodeId band) {
  if (readers_.reads(band)) {
    return refusal(
        "`clamp` differentiates through its sample with the band held constant, and this band "
        "moves with the differentiation variable");
  }
  NodeId dx = TRY(tangent(x));
  auto end = [&](std::int64_t which) {
    return graph_.intern(Op::Subscript{band, {SelOp::Index{graph_.intern(Op::Int{which})}}});
  };
  auto side_of = [&](NodeId edge) {
    NodeId offset = binary(BinOp::Sub, x, edge);
    return binary(BinOp::Div, offset, apply(BuiltinId::Abs, {offset}));
  };
  NodeId first = end(0);
  NodeId second = end(1);
  // `clamp` itself sorts the two ends.
  NodeId crossed = binary(BinOp::Gt, first, second);
  NodeId lo = graph_.intern(Op::Conditional{crossed, second, first});
  NodeId hi = graph_.intern(Op::Conditional{crossed, first, second});
  NodeId above_lo = side_of(lo);
  NodeId twice_inside = d_sub(above_lo, side_of(hi));
  return d_mul(d_div(twice_inside, real(2.0)), dx);
}

Result<bool> Deriv::all_constant(const Nodes& items) {
  bool constant = true;
  for (NodeId item : items) constant &= is_zero(TRY(tangent(item)));
  return constant;
}

/// The tangents of the parts of one value, a constant part giving a zero of its own shape.
Result<Nodes> Deriv::pack(const Nodes& items) {
  Nodes packed;
  for (NodeId item : items) {
    NodeId plain = TRY(tangent(item));
    packed.push_back(is_zero(plain) ? zero_like(item) : plain);
  }
  return packed;
}

/// As `pack`, for a constructor, which holds each component to its fiber.
Result<Nodes> Deriv::pack_components(const Op::Call& constructor) {
  const value::Elem* declared = constructed_product(graph_, constructor);
  const value::ProductDef* product = declared ? declared->product_def() : nullptr;
  Nodes packed;
  for (NodeId part : constructor.args) {
    std::size_t k = packed.size();
    bool is_real = !product || k >= product->fields.size() ||
                   product->fields[k].fiber.leaf().is(value::ElemKind::Real);
    NodeId plain = TRY(tangent(part));
    packed.push_back(!is_zero(plain) ? unfractioned(plain)
                     : is_real       ? zero_like(part)
                                     : no_change(part));
  }
  return packed;
}

/// Folding the variable's 1.0 away can leave a quotient of Ints, as in `3 * x / 2`, and an exact
/// fraction neither scales a matrix nor stands beside a Real in a vector. This puts the 1.0 back.
NodeId Deriv::unfractioned(NodeId slope) {
  const auto* quotient = graph_.as<Op::Binary>(slope);
  bool may_be_exact = quotient && quotient->code == BinOp::Div && !readers_.reads(slope) &&
                      !graph_.is<Op::Real>(quotient->lhs) && !graph_.is<Op::Real>(quotient->rhs);
  return may_be_exact ? binary(BinOp::Mul, real(1.0), slope) : slope;
}

Result<Nodes> Deriv::shaped_tangents(const Nodes& items) {
  Nodes shaped;
  for (NodeId item : items) shaped.push_back(TRY(shaped_tangent(item)));
  return shaped;
}

NodeId Deriv::list_like(const Op& list, Nodes items) {
  return list.is<Op::List>() ? graph_.intern(Op::List{std::move(items)})
                             : graph_.intern(Op::CellList{std::move(items)});
}

}  // namespace

Result<NodeId> differentiate(Graph& graph, NodeId node, NodeId wrt) {
  return Deriv(graph, wrt).tangent(node);
}

}  // namespace sorvel::graph::diff

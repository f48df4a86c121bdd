#include "sorvel-eval/eval/compute/dispatch.h"

#include "sorvel-eval/arith/binop.h"
#include "sorvel-eval/arith/but.h"
#include "sorvel-eval/arith/construct.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel-eval/arith/unary.h"
#include "sorvel-eval/arith/zip.h"
#include "sorvel-eval/eval/compute/call.h"
#include "sorvel-eval/eval/compute/conditional.h"
#include "sorvel-eval/eval/compute/each_walk.h"
#include "sorvel-eval/eval/compute/fold.h"
#include "sorvel-eval/eval/compute/for_walk.h"
#include "sorvel-eval/eval/compute/reads.h"
#include "sorvel-eval/eval/compute/subscript.h"
#include "sorvel-eval/eval/explain.h"
#include "sorvel-eval/eval/view/constructors.h"
#include "sorvel-eval/spell/spell.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::eval::compute {
namespace {

namespace binop = arith::binop;
using compute::operate;
using sorvel::graph::BinOp;

Result<Value::List, Halt> gather_list(Request& request, std::span<const NodeId> nodes) {
  Value::List values;
  values.reserve(nodes.size());
  for (NodeId node : nodes) values.push_back(TRY(request.child(node)));
  return values;
}

EvalResult operate(Request&, NodeId, const Op::Int& literal) {
  return Value::integer(literal.value);
}

EvalResult operate(Request&, NodeId, const Op::Real& literal) {
  return Value::real(num::rounded(literal.value));
}

EvalResult operate(Request&, NodeId, const Op::Bool& literal) {
  return Value::boolean(literal.value);
}

EvalResult operate(Request&, NodeId, const Op::Str& literal) { return Value::str(literal.text); }
EvalResult operate(Request&, NodeId, const Op::None&) { return Value::none(); }
EvalResult operate(Request&, NodeId, const Op::LeftOut&) { return Value::absent(); }

EvalResult operate(Request& request, NodeId, const Op::List& list) {
  return value::within_depth(Value::list(TRY(gather_list(request, list.items))));
}

EvalResult operate(Request& request, NodeId, const Op::CellList& row) {
  return value::within_depth(Value::list(TRY(gather_list(request, row.items))));
}

EvalResult operate(Request& request, NodeId, const Op::Map& map) {
  Value::List values = TRY(gather_list(request, map.values));
  return value::within_depth(Value::map(value::MapVal::held(map.keys, std::move(values))));
}

/// A chain no longer than this is computed by recursion, as any other operand is.
constexpr std::size_t recursed_links = 64;

/// The first operand of a link of a chain `a + b + c …`, `u but (0: x) but (1: y) …` or
/// `u[0][1] …`: of a `Binary` or a `Join`, or the base of a `But`, a `SiteBut` or a `Subscript`;
/// else none.
std::optional<NodeId> chain_left(const Request& request, NodeId node) {
  const Op& op = request.graph.op(node);
  if (const auto* binary = op.as<Op::Binary>()) return binary->lhs;
  if (const auto* join = op.as<Op::Join>()) return join->lhs;
  if (const auto* but = op.as<Op::But>()) return but->base;
  if (const auto* but = op.as<Op::SiteBut>()) return but->base;
  if (const auto* subscript = op.as<Op::Subscript>()) return subscript->base;
  return std::nullopt;
}

/// Computes the links of a long chain beneath `left`, from the innermost out, so that each finds
/// its first operand at hand and the spine, as long as the chain, is never recursed along. Gives
/// the link whose result stands for `left`: `left` itself, or the first link that fails, since
/// every link above passes that failure on as it is.
[[gnu::noinline]] NodeId ready_chain(Request& request, NodeId left) {
  std::vector<NodeId> spine;
  for (std::optional<NodeId> link = left; link && !request.is_at_hand(*link);
       link = chain_left(request, *link)) {
    if (!chain_left(request, *link)) break;
    spine.push_back(*link);
  }
  if (spine.size() <= recursed_links) return left;
  for (auto link = spine.rbegin(); link != spine.rend(); ++link) {
    if (!request.lend(*link)) return *link;
  }
  return left;
}

/// The first operand of a link, readied as above when it is itself a link not yet at hand.
NodeId ready_left(Request& request, NodeId left) {
  if (request.is_at_hand(left) || !chain_left(request, left)) return left;
  return ready_chain(request, left);
}

/// The last operand of a link of a chain that nests through it, `a ^ b ^ c …`, `- - x` or
/// `0 of 1 of v`; else none.
std::optional<NodeId> right_spine(const Request& request, NodeId node) {
  const Op& op = request.graph.op(node);
  if (const auto* binary = op.as<Op::Binary>())
    return binary->code == BinOp::Pow ? std::optional(binary->rhs) : std::nullopt;
  if (const auto* pos = op.as<Op::Pos>()) return pos->operand;
  if (const auto* neg = op.as<Op::Neg>()) return neg->operand;
  if (const auto* denial = op.as<Op::Not>()) return denial->operand;
  if (const auto* read = op.as<Op::Component>()) return read->operand;
  return std::nullopt;
}

EvalResult operate(Request& request, NodeId, const Op::Pos& pos) {
  ready_right(request, pos.operand);
  return binop::pos(TRY(request.child(pos.operand)));
}

EvalResult operate(Request& request, NodeId, const Op::Neg& neg) {
  ready_right(request, neg.operand);
  return binop::neg(TRY(request.child(neg.operand)));
}

EvalResult operate(Request& request, NodeId, const Op::Not& denial) {
  ready_right(request, denial.operand);
  return binop::logical_not(TRY(request.child(denial.operand)));
}

[[gnu::noinline]] EvalResult apply(Request& request, NodeId node, const Op::Binary& binary,
                                   const Value& left, const Value& right) {
  Result<Value> result = binop::binop(binary.code, left, right);
  if (!result && result.error().contains(arith::zip::box_refusal_words)) {
    return refuse_at(node, explain::boxes_differ(request, node, binary, left, right));
  }
  return result;
}

/// The product `x * y` that is an operand of a sum or a difference, where nothing else holds it:
/// it has no value at hand, no name and no slot, so its link may compute it without a field of
/// its own. Else null.
const Op::Binary* unheld_product(const Request& request, NodeId operand) {
  const auto* product = request.graph.op(operand).as<Op::Binary>();
  if (!product || product->code != BinOp::Mul || request.graph.deep_slot(operand)) return nullptr;
  return request.is_at_hand(operand) || is_named(request, operand) ? nullptr : product;
}

/// The operands of a link and the value of its product operand, read in the order that computing
/// the product as a node of its own reads them, so that the same refusal comes first.
struct ProductLink {
  NodeId product;
  bool product_first = true;
  Value x, y, other;
};

/// `x * y + z`, `z + x * y` and the same with `-`, whose product is `unheld_product`, as one loop
/// over Real fields; any other operands are combined as the two links would combine them.
EvalResult combine_product(Request& request, NodeId node, const Op::Binary& binary,
                           ProductLink link) {
  const auto* product = request.graph.op(link.product).as<Op::Binary>();
  if (!link.product_first) link.other = TRY(request.child(ready_left(request, binary.lhs)));
  link.x = TRY(request.child(ready_left(request, product->lhs)));
  link.y = TRY(request.child(product->rhs));
  bool fuses = binop::is_real_product(link.x, link.y);
  if (fuses && link.product_first) link.other = TRY(request.child(binary.rhs));
  if (fuses) {
    std::optional<Value> combined =
        binop::combined_product(binary.code, link.product_first, link.x, link.y, link.other);
    if (combined) return *std::move(combined);
  }
  // Its operands are at hand now.
  Value product_value = TRY(request.child(link.product));
  if (link.product_first && !fuses) link.other = TRY(request.child(binary.rhs));
  const Value& left = link.product_first ? product_value : link.other;
  const Value& right = link.product_first ? link.other : product_value;
  if (std::optional<Value> quick = binop::of_numbers(binary.code, left, right)) return *quick;
  return apply(request, node, binary, left, right);
}

EvalResult operate(Request& request, NodeId node, const Op::Binary& binary) {
  if (binop::is_additive(binary.code)) {
    if (unheld_product(request, binary.lhs)) {
      return combine_product(request, node, binary, {.product = binary.lhs});
    }
    if (unheld_product(request, binary.rhs)) {
      return combine_product(request, node, binary,
                             {.product = binary.rhs, .product_first = false});
    }
  }
  const EvalResult& lent = request.lend(ready_left(request, binary.lhs));
  if (!lent) return lent;
  Value left = *lent;
  if (binary.code == BinOp::Pow) ready_right(request, binary.rhs);
  const EvalResult& right = request.lend(binary.rhs);
  if (!right) return right;
  if (std::optional<Value> quick = binop::of_numbers(binary.code, left, *right)) return *quick;
  return apply(request, node, binary, left, *right);
}

/// A chain of joins grows one text or List from its first operand, which a join of each link in
/// turn would copy again for every link. A link that fails gives what it would have given alone.
EvalResult operate(Request& request, NodeId node, const Op::Join& join) {
  // Innermost first.
  std::vector<Link<Op::Join>> links = links_along(request, node, join, &Op::Join::lhs);
  std::ranges::reverse(links);
  binop::Joined joined(TRY(request.child(ready_left(request, links.front().second->lhs))));
  for (const auto& [link, inner] : links) {
    Value right = TRY(request.child(inner->rhs));
    Result<> added = joined.add(right);
    if (!added && link != node) return request.refuse_as(link, std::move(added).error());
    TRY(std::move(added));
  }
  return std::move(joined).take();
}

EvalResult operate(Request& request, NodeId, const Op::But& but) {
  Value original = TRY(request.child(ready_left(request, but.base)));
  return arith::fiber::but_merge(original, TRY(request.child(but.over)));
}

EvalResult operate(Request& request, NodeId, const Op::SiteBut& but) {
  Value original = TRY(request.child(ready_left(request, but.base)));
  auto is_literal = [&](NodeId key) { return request.graph.is<Op::Int>(key); };
  base::SmallVector<arith::fiber::ButEntry, 1> entries;
  for (const auto& [keys, written] : but.pairs) {
    arith::fiber::ButEntry& entry = entries.emplace_back();
    entry.keys = TRY(request.gather(keys));
    entry.value = TRY(request.child(written));
    entry.literal = std::all_of(keys.begin(), keys.end(), is_literal);
  }
  return arith::fiber::site_but(original, entries);
}

EvalResult operate(Request& request, NodeId, const Op::Subscript& subscript) {
  return read_subscript(request, subscript, ready_left(request, subscript.base));
}

EvalResult operate(Request& request, NodeId, const Op::View& view) {
  return view::build(request, view);
}

EvalResult operate(Request& request, NodeId node, const Op::Comprehension& header) {
  return header.each ? each_node(request, header) : for_node(request, node, header);
}

EvalResult operate(Request& request, NodeId node, const Op::Hold& hold) {
  Value operand = TRY(request.child(hold.operand));
  Result<Value> held = request.graph.stated_at(node, hold.fit).hold(operand);
  if (!held) return refuse_at(node, std::move(held).error());
  return *std::move(held);
}

EvalResult operate(Request& request, NodeId, const Op::Variant& variant) {
  Value payload = TRY(request.child(variant.payload));
  const Elem& lowest = request.graph.roster(variant.roster);
  if (variant.generic.empty()) return arith::fiber::variant_ctor(lowest, variant.variant, payload);

  std::optional<Elem> fiber = payload.site_fiber();
  const Elem* instance =
      fiber ? request.graph.sum_instance(variant.generic, variant.variant, *fiber) : nullptr;
  if (!instance) {
    const value::Field& held = lowest.sum_def()->variants[variant.variant];
    return base::fail(
        "`{}`: variant `{}` holds {} at the lowest width, and no width of `{}` holds this "
        "payload, which is {}",
        variant.generic, held.name, held.fiber.fmt(), variant.generic, payload.type_name());
  }
  return arith::fiber::variant_ctor(*instance, variant.variant, payload);
}

EvalResult operate(Request& request, NodeId, const Op::SumTag& read) {
  return arith::fiber::sum_tag(TRY(request.child(read.operand)));
}

EvalResult operate(Request& request, NodeId, const Op::SumPayload& read) {
  return arith::fiber::sum_payload(TRY(request.child(read.operand)), read.variant);
}

EvalResult operate(Request& request, NodeId, const Op::Present& present) {
  return request.child(present.operand);
}

EvalResult operate(Request&, NodeId, const Op::Mark&) {
  return base::fail("a derivative's mark slot survived elaboration");
}

EvalResult operate(Request&, NodeId node, const Op::Refused&) {
  return refuse_at(node, std::string(did_not_elaborate));
}

template <class Case>
EvalResult operate_as(Request& request, NodeId node, const Op& op) {
  return operate(request, node, *op.as<Case>());
}

template <class... Cases>
constexpr auto table_of(const std::variant<Cases...>*) {
  return std::array{&operate_as<Cases>...};
}

}  // namespace

Operation operation_of(const Op& op) {
  // Not a `switch`, whose one stack frame would hold the locals of every case at every level.
  static constexpr auto cases = table_of(static_cast<const decltype(Op::form)*>(nullptr));
  return cases[op.form.index()];
}

bool is_named(const Request& request, NodeId node) {
  return spell::is_named(request.graph, request.tables.provenance->names, node);
}

void ready_right(Request& request, NodeId operand) {
  std::vector<NodeId> spine;
  for (std::optional<NodeId> link = operand;
       link && !request.is_at_hand(*link) && right_spine(request, *link);
       link = right_spine(request, *link)) {
    spine.push_back(*link);
  }
  if (spine.size() <= recursed_links) return;
  for (auto link = spine.rbegin(); link != spine.rend(); ++link) request.lend(*link);
}

}  // namespace sorvel_eval::eval::compute

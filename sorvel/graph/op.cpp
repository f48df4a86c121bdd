#include "sorvel/graph/op.h"

#include <concepts>
#include <string_view>

#include "base/match.h"

namespace sorvel::graph {
namespace {

template <class T, class... Cases>
concept OneOf = (std::same_as<std::remove_const_t<T>, Cases> || ...);

/// The one statement of operand order. `op` may be const or not, and `visit` gets the id itself.
template <class MaybeConstOp, class Visit>
void for_each_operand(MaybeConstOp& op, Visit visit) {
  auto all = [&](auto& nodes) {
    for (auto& node : nodes) visit(node);
  };
  auto in_turn = [&](auto&... nodes) { (visit(nodes), ...); };
  auto if_present = [&](auto& node) {
    if (node) visit(*node);
  };
  base::match(
      op.form,
      [](OneOf<Op::Int, Op::Real, Op::Bool, Op::None, Op::Str, Op::Port, Op::LeftOut, Op::Slot,
               Op::Mark, Op::Refused> auto&) {},
      [&](OneOf<Op::Pos, Op::Neg, Op::Not, Op::Component, Op::Hold, Op::SumTag, Op::SumPayload,
                Op::Present> auto& unary) { visit(unary.operand); },
      [&](OneOf<Op::List, Op::CellList> auto& list) { all(list.items); },
      [&](OneOf<Op::Map> auto& map) { all(map.values); },
      [&](OneOf<Op::Binary, Op::Join> auto& binary) { in_turn(binary.lhs, binary.rhs); },
      [&](OneOf<Op::But> auto& but) { in_turn(but.base, but.over); },
      [&](OneOf<Op::SiteBut> auto& but) {
        visit(but.base);
        for (auto& write : but.pairs) {
          all(write.keys);
          visit(write.value);
        }
      },
      [&](OneOf<Op::Range> auto& range) { in_turn(range.lo, range.hi); },
      [&](OneOf<Op::Conditional> auto& choice) {
        in_turn(choice.cond, choice.then_branch, choice.else_branch);
      },
      [&](OneOf<Op::Call> auto& call) { all(call.args); },
      [&](OneOf<Op::Subscript> auto& subscript) {
        visit(subscript.base);
        for (auto& selector : subscript.selectors) {
          if (auto* index = std::get_if<SelOp::Index>(&selector.form)) visit(index->node);
          if (auto* slice = std::get_if<SelOp::Slice>(&selector.form)) {
            if_present(slice->start);
            if_present(slice->end);
          }
        }
      },
      [&](OneOf<Op::View> auto& view) {
        all(view.args);
        for (auto& entry : view.named) visit(entry.node);
        all(view.attached);
      },
      [&](OneOf<Op::Fold> auto& fold) {
        in_turn(fold.seed, fold.body, fold.max_iter);
        if_present(fold.driver);
        if_present(fold.guard);
      },
      [&](OneOf<Op::Comprehension> auto& comprehension) {
        in_turn(comprehension.domain, comprehension.body);
        for (auto& clause : comprehension.clauses) in_turn(clause.box, clause.body);
      },
      [&](OneOf<Op::State> auto& state) { visit(state.initial); },
      [&](OneOf<Op::Variant> auto& variant) { visit(variant.payload); });
}

std::size_t hash_text(std::string_view text) { return std::hash<std::string_view>()(text); }

/// Covers the parts in which many operations over the same operands can differ.
std::size_t hash_payload(const Op& op) {
  return base::match(
      op.form, [](const Op::Int& literal) -> std::size_t { return literal.value; },
      [](const Op::Real& literal) -> std::size_t {
        return std::bit_cast<std::uint64_t>(literal.value);
      },
      [](const Op::Str& literal) { return hash_text(literal.text); },
      [](const OneOf<Op::Port, Op::View> auto& named) { return hash_text(named.name); },
      [](const Op::Call& call) { return hash_text(spelling(call.called)); },
      [](const Op::Map& map) {
        std::size_t seed = 0;
        for (const std::string& key : map.keys) seed = base::hash_combine(seed, hash_text(key));
        return seed;
      },
      [](const Op::Binary& binary) { return static_cast<std::size_t>(binary.code); },
      [](const Op::Component& component) { return component.key.hash(); },
      [](const Op::Slot& read) { return base::hash_combine(read.slot, read.position); },
      [](const OneOf<Op::Mark, Op::State> auto& counted) -> std::size_t { return counted.serial; },
      [](const OneOf<Op::Variant, Op::SumPayload> auto& of_sum) { return of_sum.variant; },
      [](const auto&) { return std::size_t{0}; });
}

}  // namespace

std::string_view spelling(const Called& called) {
  return base::match(
      called.form, [](builtins::BuiltinId id) { return builtins::builtin_name(id); },
      [](const Called::Constructor& constructor) { return std::string_view(constructor.fiber); },
      [](const Called::Product& product) { return std::string_view(product.head); },
      [](Called::BuiltMap) { return std::string_view("{…}"); },
      [](Called::MemberRows) { return std::string_view("(rows)"); });
}

Operands children(const Op& op) {
  Operands operands;
  for_each_operand(op, [&](NodeId node) { operands.push_back(node); });
  return operands;
}

Op map_operands(Op op, base::FunctionRef<NodeId(NodeId)> replace) {
  for_each_operand(op, [&](NodeId& node) { node = replace(node); });
  return op;
}

const std::vector<NodeId>* literal_items(const Op& op) {
  if (const auto* list = op.as<Op::List>()) return &list->items;
  if (const auto* cells = op.as<Op::CellList>()) return &cells->items;
  return nullptr;
}

std::vector<NodeId> site_but_reads(std::span<const SiteWrite> pairs) {
  std::vector<NodeId> reads;
  for (const SiteWrite& write : pairs) {
    reads.insert(reads.end(), write.keys.begin(), write.keys.end());
    reads.push_back(write.value);
  }
  return reads;
}

std::size_t hash(const Op& op) {
  std::size_t seed = base::hash_combine(base::hash_combine(1, op.form.index()), hash_payload(op));
  for_each_operand(op, [&](NodeId node) { seed = base::hash_combine(seed, node.index); });
  return seed;
}

}  // namespace sorvel::graph

// The kind pass's dispatch, and its rules for ports, Lists, conditionals, holds and sums.
#include "sorvel/kernel/kinds/nodes.h"

#include <algorithm>

#include "base/depth.h"
#include "base/match.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/kernel/kinds/binders.h"
#include "sorvel/kernel/kinds/calls.h"
#include "sorvel/kernel/kinds/operators.h"
#include "sorvel/kernel/kinds/pass.h"
#include "sorvel/kernel/kinds/planes.h"
#include "sorvel/kernel/kinds/selections.h"
#include "sorvel/kernel/kinds/subscripts.h"
#include "sorvel/kernel/kinds/tables.h"
#include "sorvel/kernel/literals.h"
#include "sorvel/value/read.h"

namespace sorvel::kernel::kinds {
namespace {

bool holds_rational(const Elem& fiber) {
  auto in_any = [](const std::vector<value::Field>& fields) {
    return std::ranges::any_of(fields, holds_rational, &value::Field::fiber);
  };
  Elem leaf = fiber.leaf();
  if (const value::ProductDef* product = leaf.product_def()) return in_any(product->fields);
  if (const value::SumDef* sum = leaf.sum_def()) return in_any(sum->variants);
  if (const value::AffineDef* affine = leaf.affine_def()) return holds_rational(affine->module);
  return leaf.is(ElemKind::Rational);
}

bool reads_fraction(const Graph& graph, NodeId node) {
  auto is_fraction = [&](NodeId operand) { return fraction_literal(graph, operand).has_value(); };
  const auto* call = graph.as<Op::Call>(node);
  const Op::List* bounds = call ? clamp_bounds(graph, *call) : nullptr;
  return std::ranges::any_of(children(graph, node), is_fraction) ||
         (bounds && std::ranges::any_of(bounds->items, is_fraction));
}

bool holds_to_real(const Graph& graph, const Op& reader, const Op::Binary&) {
  const auto* hold = reader.as<Op::Hold>();
  return hold && !graph.fit(hold->fit).of_contents() &&
         graph.fit(hold->fit).fiber.is(ElemKind::Real);
}

bool floors_by_literal(const Graph& graph, const Op& reader, const Op::Binary& division) {
  const auto* call = reader.as<Op::Call>();
  return call && call->builtin() == builtins::BuiltinId::Floor && call->args.size() == 1 &&
         int_literal(graph, division.rhs).value_or(0) > 0;
}

/// The divisions for which `test` holds with each of their readers. An answer is read by the host.
NodeSet parents_agree(const Kinds& kinds, std::span<const NodeId> nodes,
                      bool (*test)(const Graph&, const Op& reader, const Op::Binary& division)) {
  const Graph& graph = kinds.graph();
  NodeSet agreed;
  NodeSet disputed = kinds.answers;
  for (NodeId reader : nodes) {
    for (NodeId operand : children(graph, reader)) {
      const auto* division = graph.as<Op::Binary>(operand);
      if (!division || division->code != BinOp::Div) continue;
      (test(graph, graph.op(reader), *division) ? agreed : disputed).insert(operand);
    }
  }
  std::erase_if(agreed, [&](NodeId node) { return disputed.contains(node); });
  return agreed;
}

/// The rank of a port's initial value.
std::optional<std::size_t> declared_rank(const Graph& graph, std::span<const graph::Symbol> symbols,
                                         std::string_view port) {
  const graph::Symbol* symbol = find_symbol(symbols, port);
  const graph::kind::Kind* kind = symbol && symbol->port ? graph.kind(symbol->port->init) : nullptr;
  const auto* field = kind ? kind->as<graph::kind::Case::Elem>() : nullptr;
  return field ? std::optional(field->rank) : std::nullopt;
}

void hold_cuts(const Graph& graph, std::span<const lower::Cut> cuts, graph::kind::KindTable& held) {
  using graph::kind::Kind;
  for (const lower::Cut& cut : cuts) {
    // A List crosses as a field, and must still be refused wherever the evaluator refuses a List.
    const Kind* known = graph.kind(cut.node);
    bool is_list = known && known->is<graph::kind::Case::List>();
    held.set(cut.node, is_list ? *known : Kind::of(cut.fiber, cut.rank));
  }
}

/// A call that pairs fields of several ranks by count has no kind in the document, which cannot
/// tell whose box the counts choose, and the kernel takes one. Holds each such call that a kernel
/// admits and `held` lacks, so that what reads it can be kinded from it; false where none is.
bool hold_paired_calls(Kinds& kinds, std::span<const graph::Symbol> symbols, const Cone& cone,
                       graph::kind::KindTable& held) {
  const Graph& graph = kinds.graph();
  bool holds = false;
  for (NodeId node : cone.nodes) {
    const auto* call = graph.as<Op::Call>(node);
    const graph::kind::Kind* known = graph.kind(node);
    if (!call || !pairs_by_count(*call) || graph.is_open(node) || held.find(node) ||
        (known && !known->is_unknown())) {
      continue;
    }
    Result<KernelKind> kind = Pass(symbols, kinds).admit(node);
    if (!kind || !kind->has_value()) continue;
    held.set(node, graph::kind::Kind::of(kinds.elem(*kind), kind->rank));
    holds = true;
  }
  return holds;
}

Result<> admit_cone(Kinds& kinds, std::span<const graph::Symbol> symbols, const Cone& cone,
                    std::span<const NodeId> answers) {
  const Graph& graph = kinds.graph();
  kinds.stated_ratios = parents_agree(kinds, cone.nodes, holds_to_real);
  kinds.index_quotients = parents_agree(kinds, cone.nodes, floors_by_literal);
  kinds.reduced_selections = reduced_selections(graph, cone.nodes, kinds.answers);
  Pass pass(symbols, kinds);
  for (NodeId node : cone.nodes) {
    // An open node is kinded with its binder.
    if (!cone.stated.contains(node) && !graph.is_open(node)) TRY(pass.admit(node));
  }
  for (NodeId answer : answers) TRY(pass.admit(answer));
  return {};
}

}  // namespace

Result<Kinds> admit_unit(const Graph& graph, std::span<const graph::Symbol> symbols,
                         const Cone& cone, std::span<const NodeId> answers,
                         std::optional<std::span<const lower::Cut>> cuts,
                         std::span<const graph::NamedNode> writes) {
  graph::kind::KindTable held;
  if (cuts) hold_cuts(graph, *cuts, held);
  bool holds = cuts.has_value();
  for (;;) {
    Kinds kinds(graph);
    kinds.answers.insert(answers.begin(), answers.end());
    for (const graph::NamedNode& write : writes) {
      if (std::optional<std::size_t> rank = declared_rank(graph, symbols, write.name)) {
        kinds.written_ranks.emplace(write.node, *rank);
        kinds.written_ranks.emplace(ranked_by_port(graph, write.node), *rank);
      }
    }
    if (holds) kinds.take(graph::kind::analyze_at(graph, symbols, answers, held));
    if (cuts) {
      for (const lower::Cut& cut : *cuts) kinds.seed(cut.node, cut.fiber, cut.rank);
    }
    Result<> admitted = admit_cone(kinds, symbols, cone, answers);
    if (admitted) return kinds;
    // What reads a paired call is kinded again from the kind that the kernel gave it.
    if (!hold_paired_calls(kinds, symbols, cone, held)) return base::Failure(admitted.error());
    holds = true;
  }
}

Result<KernelKind> admit(std::span<const graph::Symbol> symbols, NodeId node, Kinds& kinds) {
  return Pass(symbols, kinds).admit(node);
}

Result<KernelKind> Pass::admit(NodeId node) {
  if (is_axis_site(*this, node)) return outside_slice("a rank-1 site read as a number");
  if (std::optional<KernelKind> known = kinds.get(node)) return *known;
  base::DepthGuard guard(depth_, base::nesting_limit);
  if (guard.exceeded()) return base::Failure(guard.refusal("this expression"));

  if (fraction_literal(graph, node)) {
    if (kinds.answers.contains(node)) return refuse_rational();
    return kinds.record(node, KernelKind::fiber(real_elem));
  }
  TRY(admit_fraction_operands(node));
  return kinds.record(node, TRY(apply_rule(node)));
}

Result<KernelKind> Pass::admit_value(NodeId node) {
  KernelKind kind = TRY(admit(node));
  if (kind.is(KernelKind::Refused)) return refuse_stray_refusal();
  if (kind.is(KernelKind::None)) return outside_slice("an absent value");
  return kind;
}

bool Pass::is_list(NodeId node) const {
  const graph::kind::Kind* kind = kinds.document_kind(node);
  return kind && kind->is<graph::kind::Case::List>();
}

bool Pass::may_be_absent(NodeId node) const {
  const graph::kind::Kind* kind = kinds.document_kind(node);
  return kind && kind->optional;
}

/// A fraction literal enters a kernel as a Real, so it may stand only where the evaluator rounds
/// it.
Result<> Pass::admit_fraction_operands(NodeId node) {
  const auto* call = graph.as<Op::Call>(node);
  if (graph.is<Op::Hold>(node) || (call && call->builtin() != builtins::BuiltinId::Sign)) return {};
  const auto* binary = graph.as<Op::Binary>(node);
  for (NodeId operand : children(graph, node)) {
    if (!fraction_literal(graph, operand)) continue;
    if (binary && binary->code != BinOp::Act) {
      NodeId other = operand == binary->lhs ? binary->rhs : binary->lhs;
      const Elem* fiber = fraction_literal(graph, other) ? nullptr : kinds.fiber(TRY(admit(other)));
      if (fiber && fiber->leaf().is(ElemKind::Real)) continue;
    }
    return base::fail(
        "a compiled realization carries ℝ and ℤ, and a fraction crosses into one where it meets a "
        "Real — rounded once, as the evaluator rounds it there; this cone reads one somewhere "
        "else, where the evaluator keeps the exact pair — write the fraction in ℝ, as `5.0 / 3.0` "
        "(R:rational-fiber)");
  }
  return {};
}

Result<KernelKind> Pass::apply_rule(NodeId node) {
  auto checked = [&](Result<> verdict) -> Result<KernelKind> {
    TRY(std::move(verdict));
    return read_kind(node);
  };
  return base::match(
      graph.op(node).form,  //
      [&](const Op::Int&) { return kinds.read(node); },
      [&](const Op::Real&) { return kinds.read(node); },
      [&](const Op::Bool&) { return kinds.read(node); },
      [](const Op::None&) { return Result<KernelKind>(KernelKind{KernelKind::None}); },
      [&](const Op::Port& op) { return checked(admit_port(op)); },
      [&](const Op::List& op) {
        if (auto rows = written_rows(graph, node)) return admit_table(*this, node, *rows);
        return checked(admit_items(node, op.items));
      },
      [&](const Op::CellList& op) { return checked(admit_items(node, op.items)); },
      [&](const Op::Join& op) { return admit_join(node, op); },
      [&](const Op::Pos& op) { return checked(admit_pos(*this, op)); },
      [&](const Op::Neg& op) { return checked(admit_neg(*this, op)); },
      [&](const Op::Not& op) { return checked(admit_not(*this, op)); },
      [&](const Op::Binary& op) { return admit_binary(*this, node, op); },
      [&](const Op::But& op) { return checked(admit_but(*this, op)); },
      [&](const Op::SiteBut& op) { return checked(admit_site_but(*this, op)); },
      [](const Op::Range&) {
        return Result<KernelKind>(outside_slice("a range read as a quantity"));
      },
      [&](const Op::Conditional& op) { return admit_conditional(node, op); },
      [&](const Op::Call& op) -> Result<KernelKind> {
        TRY(admit_call(*this, op));
        if (std::optional<KernelKind> paired = paired_kind(*this, node, op)) return *paired;
        return read_kind(node);
      },
      [&](const Op::Subscript& op) -> Result<KernelKind> {
        if (kinds.reduced_selections.contains(node)) return checked(admit_selection(*this, op));
        TRY(admit_subscript(*this, op));
        if (std::optional<Result<KernelKind>> read = read_off_table(*this, node)) return *read;
        return read_kind(node);
      },
      [&](const Op::Component& op) { return admit_component(node, op); },
      [&](const Op::Slot& op) -> Result<KernelKind> {
        TRY(admit_slot(*this, op));
        if (std::optional<Result<KernelKind>> read = read_off_table(*this, node)) return *read;
        return read_kind(node);
      },
      [&](const Op::Fold& op) { return checked(admit_fold(*this, node, op)); },
      [&](const Op::Comprehension& op) { return checked(admit_comprehension(*this, node, op)); },
      [&](const Op::Hold& op) { return admit_hold(node, op); },
      [&](const Op::Variant& op) { return checked(admit_variant(op)); },
      [&](const Op::SumTag& op) { return checked(admit_tag(op)); },
      [&](const Op::SumPayload& op) { return checked(admit_payload(op)); },
      [&](const Op::Present& op) -> Result<KernelKind> {
        KernelKind operand = TRY(admit(op.operand));
        if (operand.is(KernelKind::Refused)) return refuse_stray_refusal();
        return operand;
      },
      [&](const auto&) -> Result<KernelKind> {
        return base::fail(
            "a compiled realization computes numbers, and this cone holds {}",
            outside_subset(graph.op(node)).value_or("a value outside the numeric subset"));
      });
}

/// A fraction that has become a Real cannot make a Rational again.
Result<KernelKind> Pass::read_kind(NodeId node) {
  KernelKind kind = TRY(kinds.read(node));
  if (kind.is(KernelKind::Fiber) && holds_rational(kinds.elem(kind)) &&
      reads_fraction(graph, node)) {
    return refuse_rational();
  }
  return kind;
}

Result<> Pass::admit_port(const Op::Port& op) {
  const graph::Symbol* symbol = find_symbol(symbols_, op.name);
  if (!symbol) return base::fail("`{}` is not declared in this document", op.name);
  if (!symbol->port) base::unreachable("a port carries an initial (A2)");
  if (is_optional_port(graph, *symbol)) return {};
  if (std::optional<std::string_view> held = outside_subset(graph.op(symbol->port->init))) {
    return base::fail(
        "a port a kernel reads must hold a number, a truth or a field of them; the port `{}` holds "
        "{}",
        op.name, *held);
  }
  KernelKind initial = TRY(admit(symbol->port->init));
  if (initial.is(KernelKind::None))
    return base::Failure(unfibered_note(op.name, symbol->port->fiber));
  if (initial.is(KernelKind::Refused)) return refuse_stray_refusal();
  return {};
}

Result<> Pass::admit_items(NodeId node, std::span<const NodeId> items) {
  if (!kinds.read(node)) return outside_slice("a List");
  for (NodeId item : items) TRY(admit_value(item));
  return {};
}

/// Two Lists of one fiber, each a field of a site for each item, join into a field of the sites of
/// both. A List that mixes fibers keeps each item's as it stands, which a field does not.
Result<KernelKind> Pass::admit_join(NodeId node, const Op::Join& op) {
  KernelKind first = TRY(admit(op.lhs));
  KernelKind second = TRY(admit(op.rhs));
  Result<KernelKind> joined = kinds.read(node);
  if (!is_list(op.lhs) || !is_list(op.rhs) || first.rank != 1 || second != first || !joined ||
      *joined != first) {
    return outside_slice("a `<>` join of anything but two Lists of single values of one fiber");
  }
  return first;
}

/// The document may not know the kind of a value whose kernel kind is known, as that of a colour
/// over channels of several ranks: a component of it then has its fiber at the value's rank.
Result<KernelKind> Pass::admit_component(NodeId node, const Op::Component& op) {
  KernelKind operand = TRY(admit(op.operand));
  if (!operand.has_value()) return outside_slice("a component read of a pair");
  value::Component component = TRY(kinds.elem(operand).component(op.key));
  const graph::kind::Kind* known = kinds.document_kind(node);
  if (known && !known->is_unknown()) return read_kind(node);
  return kinds.kind_of(component.fiber, operand.rank);
}

Result<KernelKind> Pass::admit_hold(NodeId node, const Op::Hold& op) {
  KernelKind operand = TRY(admit(op.operand));
  if (operand.is(KernelKind::Refused)) return refuse_stray_refusal();
  if (operand.is(KernelKind::None)) return operand;
  KernelKind held = TRY(read_kind(node));
  // The lowering compares the leaves. The evaluator also compares the ranks and the layouts.
  const Elem& given = kinds.elem(operand);
  const Elem& stated = kinds.elem(held);
  bool fits = operand.rank == held.rank && (held.is_real() || !is_list(op.operand)) &&
              (given.leaves() != stated.leaves() || graph::fit::fits_layout(stated, given));
  if (!fits) return outside_slice("a value that does not fit its stated fiber");
  return held;
}

Result<KernelKind> Pass::admit_conditional(NodeId node, const Op::Conditional& op) {
  if (TRY(admit(op.cond)) != KernelKind::truth()) {
    return base::fail(
        "`if` must read one truth (a comparison at rank 0 decides one); a whole field of truth "
        "selects nothing whole — write the selection site by site, inside a comprehension whose "
        "body reads one site's Bool");
  }
  KernelKind then = TRY(admit(op.then_branch));
  KernelKind otherwise = TRY(admit(op.else_branch));
  if (then.is(KernelKind::None) && otherwise.is(KernelKind::None)) return then;
  if (!then.has_value() && !otherwise.has_value()) {
    return outside_slice("an `if` whose two arms both refuse");
  }
  if (then.has_value() && otherwise.has_value()) {
    TRY(admit_arms(then, otherwise));
    // The evaluator gives a List arm as it stands, where a kernel would widen its Ints.
    if (then != otherwise && (is_list(op.then_branch) || is_list(op.else_branch))) {
      return outside_slice(base::format("an `if` whose List arms hold {} and {}",
                                        kinds.elem(then).fmt(), kinds.elem(otherwise).fmt()));
    }
  }
  KernelKind kind = TRY(kinds.read(node));
  if (kind.is(KernelKind::Fiber) || kind == KernelKind::truth()) return kind;
  return outside_slice("an `if` returning a " + kinds.word(kind));
}

Result<> Pass::admit_arms(KernelKind then, KernelKind otherwise) {
  if (then == otherwise) return {};
  const Elem& one = kinds.elem(then);
  const Elem& other = kinds.elem(otherwise);
  std::optional<Elem> met = graph::kind::meet_elem(one, other);
  if (then.form != otherwise.form || then.rank != otherwise.rank || !met) {
    return base::fail(
        "`if`'s two branches must return one kind; this `if` returns a {} on one branch and a {} "
        "on the other",
        kinds.word(then), kinds.word(otherwise));
  }
  if (then.is_field() && !(then.is_number() && otherwise.is_number())) {
    return outside_slice(
        base::format("an `if` whose field arms hold {} and {}", one.fmt(), other.fmt()));
  }
  if (embed_leaves(*met, one) && embed_leaves(*met, other)) return {};
  return outside_slice(base::format("an `if` whose arms hold {} and {}", one.fmt(), other.fmt()));
}

Result<> Pass::admit_variant(const Op::Variant& op) {
  if (!op.generic.empty()) {
    return base::fail(
        "`{}(…)` builds the instance of a generic sum that its payload's fiber chooses, which "
        "the evaluator alone does",
        op.generic);
  }
  KernelKind payload = TRY(admit(op.payload));
  if (!payload.has_value()) {
    return base::fail(
        "a variant's payload is a number, a fiber's own rank-0 value, or a field of them; this "
        "payload is a {}",
        kinds.word(payload));
  }
  const Elem& sum = graph.roster(op.roster);
  const value::Field& variant = sum.sum_def()->variants[op.variant];
  if (value::embed_plan(variant.fiber, kinds.elem(payload))) return {};
  return base::fail("`{}`: variant `{}` holds {}, or a field of them; this payload is {}",
                    sum.fmt(), variant.name, variant.fiber.fmt(), kinds.elem(payload).fmt());
}

Result<KernelKind> Pass::admit_scrutinee(NodeId node) {
  KernelKind kind = TRY(admit(node));
  if (kind.is(KernelKind::Fiber) && kinds.elem(kind).sum_def()) return kind;
  return base::fail("`match` reads a sum fiber, and this scrutinee is a {}", kinds.word(kind));
}

Result<> Pass::admit_tag(const Op::SumTag& op) {
  if (TRY(admit_scrutinee(op.operand)).is_single()) return {};
  return base::fail(
      "`match` reads one value, as `if` reads one truth; this scrutinee is a field of sums — write "
      "the comprehension that reads the sites, `for s in S {{ match s {{ … }} }}`");
}

Result<> Pass::admit_payload(const Op::SumPayload& op) {
  const Elem& sum = kinds.elem(TRY(admit_scrutinee(op.operand)));
  std::size_t variants = sum.sum_def()->variants.size();
  if (op.variant < variants) return {};
  return base::fail("{} states {} variants, and this arm reads variant {}", sum.fmt(), variants,
                    op.variant);
}

}  // namespace sorvel::kernel::kinds

#include "sorvel/kernel/cone.h"

#include <algorithm>

#include "base/match.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/function_table.h"
#include "sorvel/graph/queries.h"
#include "sorvel/kernel/literals.h"

namespace sorvel::kernel {
namespace {

using builtins::BuiltinId;

base::Failure not_numbers(std::string_view instead) {
  return base::fail("a compiled realization computes numbers, and {}", instead);
}

bool is_clamp(const Op::Call& call) {
  return call.builtin() == BuiltinId::Clamp && call.args.size() == 2;
}

bool takes_boxes(const Op::Call& call) {
  return call.builtin() == BuiltinId::Interior || call.builtin() == BuiltinId::Exterior;
}

Result<> classify_call(const Graph& graph, const Op::Call& call) {
  if (call.builtin() == BuiltinId::Load) {
    return not_numbers(
        "this cone reads a file at `load(…)` — bind the read to a port and a kernel takes its "
        "result as an input (R:file-read)");
  }
  if (call.builtin() == BuiltinId::Refuse && !literal_argument(graph, call)) {
    return base::fail(
        "`refuse(…)` crosses into a kernel as a row in the unit's own table of literal texts, and "
        "this cone composes its message at run time — state the message as a literal to compile "
        "the refusal (R:function-refusal)");
  }
  if (call.builtin() == BuiltinId::ArgSort) {
    return base::fail(
        "a compiled realization computes site by site, and this cone reaches `argsort(…)`, which "
        "reads every site of a box at once, which a kernel does not — so the evaluator computes "
        "it; to compile the rest, keep `argsort(…)` out of what the kernel computes");
  }
  if (computes_call(call)) return {};
  return base::fail(
      "a compiled realization computes the calls the numeric table names, and this cone reaches "
      "`{}(…)`, which is outside the numeric table — the table grows one row at a time",
      graph::spelling(call.called));
}

/// Refuses an operation that no kernel computes, whatever its operands.
Result<> classify_node(const Graph& graph, NodeId node, const NodeSet& domains) {
  return base::match(
      graph.op(node).form,  //
      [](const Op::Str& op) -> Result<> {
        return not_numbers(base::format(
            "this cone holds the text literal \"{}\" — a kernel takes the numbers a text stands "
            "beside as inputs",
            op.text));
      },
      [](const Op::Map&) -> Result<> {
        return not_numbers(
            "this cone reads a Map — read the numbers the table holds out of it and a kernel takes "
            "those as inputs");
      },
      [&](const Op::Range&) -> Result<> {
        if (domains.contains(node)) return {};
        return base::fail(
            "a range states a loop's domain rather than a quantity, and this cone reads one as a "
            "value — a kernel computes with the sites a range names, so write the header or the "
            "subscript that reads them");
      },
      [&](const Op::Call& op) { return classify_call(graph, op); },
      [](const Op::View& op) -> Result<> {
        return not_numbers(base::format(
            "this cone reaches the `{}` constructor, which builds a view — a kernel realizes the "
            "arithmetic beneath a view",
            op.name));
      },
      [](const Op::LeftOut&) -> Result<> {
        return not_numbers(
            "this cone reaches a configuration slot the call left absent — a signature's default "
            "is resolved by the session");
      },
      [](const Op::Mark&) -> Result<> {
        base::unreachable("a derivative's mark slot is erased at elaboration");
      },
      [](const Op::State&) -> Result<> {
        return not_numbers(
            "this cone reads instance state — a gesture writes that value, so the session holds it "
            "(R:instance-state)");
      },
      [](const Op::Refused&) -> Result<> {
        return base::fail(
            "a compiled realization computes an expression that elaborated, and this one did not — "
            "resolve the document's diagnostics first");
      },
      [](const auto&) { return Result<>(); });
}

/// The operands of `node` that it reads as values: all but its boxes, the bounds of `clamp` and a
/// literal argument.
graph::Operands value_operands(const Graph& graph, NodeId node) {
  if (const auto* call = graph.as<Op::Call>(node)) {
    if (takes_boxes(*call) || literal_argument(graph, *call)) return {};
    if (is_clamp(*call)) return {call->args[0]};
  }
  // A table reads the items of its rows, and each row as it is written.
  if (auto rows = kinds::written_rows(graph, node)) {
    graph::Operands operands;
    for (const std::vector<NodeId>& row : *rows) {
      for (NodeId item : row) operands.push_back(item);
    }
    return operands;
  }
  if (const auto* loop = graph.as<Op::Comprehension>(node)) {
    graph::Operands operands = {loop->body};
    if (graph::each_walks_items(graph, loop->each, loop->domain)) operands.push_back(loop->domain);
    for (const graph::Clause& clause : loop->clauses) operands.push_back(clause.body);
    return operands;
  }
  return children(graph, node);
}

/// Gathers the cones of one unit's roots.
class Classifier {
 public:
  Classifier(const Graph& graph, const NodeSet& cuts) : graph_(graph), cuts_(cuts) {}

  Result<> add(NodeId root) {
    NodeSet root_domains = domains(graph_, root, cuts_);
    std::vector<bool> visited(graph_.size());  // By node.
    std::vector<NodeId> pending = {root};
    values_.insert(root);
    while (!pending.empty()) {
      NodeId node = pending.back();
      pending.pop_back();
      if (visited[node.index]) continue;
      visited[node.index] = true;
      cone_.nodes.push_back(node);
      if (node != root && cuts_.contains(node)) {
        values_.insert(node);
        continue;
      }
      TRY(classify_node(graph_, node, root_domains));
      if (graph_.is<Op::Range>(node)) cone_.stated.insert(node);
      take_in(node, pending);
    }
    return {};
  }

  Cone finish() && {
    std::ranges::sort(cone_.nodes);
    cone_.nodes.erase(std::unique(cone_.nodes.begin(), cone_.nodes.end()), cone_.nodes.end());
    // Equal Lists are one node, so the same List may be a box here and a value there.
    for (NodeId node : cone_.nodes) {
      if (graph_.is<Op::List>(node)) cone_.stated.insert(node);
    }
    std::erase_if(cone_.stated,
                  [&](NodeId node) { return graph_.is<Op::List>(node) && values_.contains(node); });
    return std::move(cone_);
  }

 private:
  void take_in(NodeId node, std::vector<NodeId>& pending) {
    if (const auto* port = graph_.as<Op::Port>(node)) {
      if (std::ranges::count(cone_.ports, port->name) == 0) cone_.ports.push_back(port->name);
    }
    const auto* call = graph_.as<Op::Call>(node);
    if (call && literal_argument(graph_, *call)) {
      cone_.stated.insert(call->args[0]);
      return;
    }
    for (NodeId operand : value_operands(graph_, node)) values_.insert(operand);
    for (NodeId operand : children(graph_, node)) pending.push_back(operand);
    // The bounds are read one by one, even where another reader has made their List a cut.
    if (const Op::List* bounds = call ? clamp_bounds(graph_, *call) : nullptr) {
      pending.insert(pending.end(), bounds->items.begin(), bounds->items.end());
    }
  }

  const Graph& graph_;
  const NodeSet& cuts_;
  Cone cone_;
  NodeSet values_;  ///< What something reads as a value.
};

}  // namespace

graph::Operands children(const Graph& graph, NodeId node) {
  const auto* fold = graph.as<Op::Fold>(node);
  if (!fold) return graph::children(graph.op(node));
  graph::Operands operands = {fold->seed};
  if (fold->driver) operands.push_back(*fold->driver);
  if (fold->guard) operands.push_back(*fold->guard);
  operands.push_back(fold->body);
  operands.push_back(fold->max_iter);
  return operands;
}

void walk_pre_order(const Graph& graph, NodeId root, base::FunctionRef<bool(NodeId)> enter) {
  std::vector<NodeId> pending = {root};
  while (!pending.empty()) {
    NodeId node = pending.back();
    pending.pop_back();
    if (!enter(node)) continue;
    graph::Operands operands = children(graph, node);
    for (std::size_t i = operands.size(); i-- > 0;) pending.push_back(operands[i]);
  }
}

Result<Cone> classify_cut(const Graph& graph, NodeId root, const NodeSet& cuts) {
  Classifier classifier(graph, cuts);
  TRY(classifier.add(root));
  return std::move(classifier).finish();
}

Result<Cone> classify(const Graph& graph, NodeId root) { return classify_cut(graph, root, {}); }

Result<Cone> classify_batch(const Graph& graph, std::span<const NodeId> roots,
                            const NodeSet& cuts) {
  Classifier classifier(graph, cuts);
  for (NodeId root : roots) TRY(classifier.add(root));
  return std::move(classifier).finish();
}

NodeSet domains(const Graph& graph, NodeId root, const NodeSet& cuts) {
  NodeSet found;
  auto mark_range = [&](NodeId node) {
    if (graph.is<Op::Range>(node)) found.insert(node);
  };
  auto mark = [&](NodeId node) {
    if (graph.is<Op::List>(node)) found.insert(node);
    for (NodeId entry : graph::list_items(graph, node)) mark_range(entry);
  };
  std::vector<bool> visited(graph.size());  // By node.
  walk_pre_order(graph, root, [&](NodeId node) {
    if ((node != root && cuts.contains(node)) || visited[node.index]) return false;
    visited[node.index] = true;
    base::match(
        graph.op(node).form,
        [&](const Op::Call& op) {
          if (op.builtin() == BuiltinId::Space || takes_boxes(op))
            std::ranges::for_each(op.args, mark);
        },
        [&](const Op::Subscript& op) {
          for (const graph::SelOp& selector : op.selectors) {
            if (const auto* index = selector.as<graph::SelOp::Index>()) mark(index->node);
          }
        },
        [&](const Op::Fold& op) {
          if (op.driver) mark_range(*op.driver);
        },
        [&](const Op::Comprehension& op) {
          if (!graph::each_walks_items(graph, op.each, op.domain)) mark(op.domain);
          for (const graph::Clause& clause : op.clauses) mark(clause.box);
        },
        [](const auto&) {});
    return true;
  });
  return found;
}

bool is_field(const Graph& graph, NodeId node) {
  const auto* kind = graph.kind(node);
  const auto* elem = kind ? kind->as<graph::kind::Case::Elem>() : nullptr;
  return elem && elem->rank > 0;
}

bool computes_call(const Op::Call& call) {
  if (std::optional<BuiltinId> builtin = call.builtin()) return table::fn_sig(*builtin).numeric;
  return call.called.is<graph::Called::Constructor>() || call.called.is<graph::Called::Product>();
}

bool stated_table(const Graph& graph, NodeId node) {
  const auto* list = graph.as<Op::List>(node);
  if (!list || list->items.empty()) return false;
  auto all = [&](auto literal) {
    return std::ranges::all_of(list->items,
                               [&](NodeId item) { return literal(graph, item).has_value(); });
  };
  return all(kinds::real_literal) || all(kinds::color_literal);
}

bool literal_argument(const Graph& graph, const Op::Call& call) {
  if (call.args.size() != 1) return false;
  if (call.builtin() == BuiltinId::Hex || call.builtin() == BuiltinId::Refuse)
    return graph.is<Op::Str>(call.args[0]);
  return call.builtin() == BuiltinId::Array && stated_table(graph, call.args[0]);
}

const Op::List* clamp_bounds(const Graph& graph, const Op::Call& call) {
  return is_clamp(call) ? graph.as<Op::List>(call.args[1]) : nullptr;
}

const graph::Symbol* find_symbol(std::span<const graph::Symbol> symbols, std::string_view name) {
  auto symbol = std::ranges::find(symbols, name, &graph::Symbol::name);
  return symbol == symbols.end() ? nullptr : &*symbol;
}

bool is_optional_port(const Graph& graph, const graph::Symbol& symbol) {
  return symbol.port && symbol.port->stated && graph.stated(*symbol.port->stated).fit.optional;
}

Result<> unfibered_ports(const Graph& graph, std::span<const graph::Symbol> symbols,
                         std::span<const std::string> ports) {
  for (const std::string& name : ports) {
    const graph::Symbol* symbol = find_symbol(symbols, name);
    if (symbol && symbol->port && !is_optional_port(graph, *symbol) &&
        graph.is<Op::None>(symbol->port->init)) {
      return base::Failure(unfibered_note(name, symbol->port->fiber));
    }
  }
  return {};
}

std::string unfibered_note(std::string_view port, const std::optional<std::string>& declared) {
  if (declared) {
    return base::format(
        "a compiled realization computes numbers, and `{}` is declared `{}|None`, a kind outside "
        "the numeric subset",
        port, *declared);
  }
  return base::format(
      "a port a kernel reads must state the fiber it holds; `{0}` holds `none`, which states no "
      "fiber — declare the union of what the port holds once written and `None`: "
      "`state {0}: Real|None = none` for a number, `state {0}: Array<Real, 1>|None = none` for a "
      "field of them (R:absence-value)",
      port);
}

}  // namespace sorvel::kernel

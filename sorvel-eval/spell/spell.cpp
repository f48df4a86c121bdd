#include "sorvel-eval/spell/spell.h"

#include <algorithm>
#include <iterator>

#include "base/match.h"
#include "base/text.h"
#include "sorvel-eval/spell/head.h"
#include "sorvel/present/pretty.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/value.h"

namespace sorvel_eval::spell {
namespace {

using sorvel::graph::BinOp;
using sorvel::graph::Graph;
using sorvel::graph::NodeId;
using sorvel::graph::Op;
using sorvel::graph::SelOp;

/// The operand of an operation that spells as that operand alone.
std::optional<NodeId> wrapped(const Op& op) {
  if (const auto* hold = op.as<Op::Hold>()) return hold->operand;
  if (const auto* present = op.as<Op::Present>()) return present->operand;
  return std::nullopt;
}

/// A port that the lowering adds and no document names, such as the stamp of a loaded file.
bool is_hidden(const Graph& graph, NodeId node) {
  const auto* port = graph.as<Op::Port>(node);
  return port && port->name.starts_with('#');
}

/// A literal, signed or not. Equal literals are one node, so a binding whose value is one would
/// otherwise lend its name to every place that writes the same constant.
bool is_constant(const Graph& graph, NodeId node) {
  const Op& op = graph.op(node);
  if (const auto* neg = op.as<Op::Neg>()) return is_constant(graph, neg->operand);
  if (const auto* pos = op.as<Op::Pos>()) return is_constant(graph, pos->operand);
  return op.is<Op::Int>() || op.is<Op::Real>() || op.is<Op::Bool>() || op.is<Op::None>() ||
         op.is<Op::Str>();
}

/// The name a node is spelled by: a constant's is its literal, whatever binding holds it.
const std::string* name_of(const Graph& graph, const Names& names, NodeId node) {
  auto name = names.find(node);
  if (name == names.end() || is_constant(graph, node)) return nullptr;
  return &name->second;
}

/// The prefix operators that bind more loosely than the operator beside an operand.
enum class Looser : std::uint8_t { Nothing, Not, NotAndSigns };

Looser looser_than(BinOp code) {
  return code == BinOp::And || code == BinOp::Or ? Looser::Nothing : Looser::Not;
}

/// Spells the nodes of one level of a formula.
struct Speller {
  const Graph& graph;
  const Names& names;
  std::size_t depth;

  std::string at(NodeId node) const {
    const std::string* name = name_of(graph, names, node);
    return name ? *name : structure(node);
  }

  /// What the document wrote where it kept the text, and else a formula spelled from the graph.
  std::string structure(NodeId node) const {
    if (const sorvel::graph::At* site = graph.at(node); site && site->written) {
      return *site->written;
    }
    while (true) {
      const Op& op = graph.op(node);
      if (const auto* port = op.as<Op::Port>()) return port->name;
      if (auto binder = graph.binder(node)) return std::string(*binder);
      if (depth == 0) return "…";
      std::optional<NodeId> inner = wrapped(op);
      if (!inner) return Speller{graph, names, depth - 1}.operation(op);
      if (name_of(graph, names, *inner)) return at(*inner);
      node = *inner;
    }
  }

  std::string operand(NodeId node, Looser looser = Looser::Nothing) const {
    return needs_parentheses(node, looser) ? "(" + at(node) + ")" : at(node);
  }

  bool needs_parentheses(NodeId node, Looser looser) const {
    while (!name_of(graph, names, node)) {
      const Op& op = graph.op(node);
      if (std::optional<NodeId> inner = wrapped(op)) {
        node = *inner;
        continue;
      }
      if (op.is<Op::Not>()) return looser != Looser::Nothing;
      if (op.is<Op::Neg>() || op.is<Op::Pos>()) return looser == Looser::NotAndSigns;
      return op.is<Op::Binary>() || op.is<Op::Join>() || op.is<Op::Range>() ||
             op.is<Op::Conditional>();
    }
    return false;
  }

  std::string listed(std::span<const NodeId> nodes) const {
    return base::join(nodes, ", ", [this](NodeId node) { return at(node); });
  }

  /// `(x: 1, y: 2)`, from the head "(x, y)" that names the components.
  std::string product(std::string_view head, std::span<const NodeId> values) const {
    std::vector<std::string_view> keys = base::split(head.substr(1, head.size() - 2), ", ");
    std::string text;
    for (std::size_t i = 0; i < std::min(keys.size(), values.size()); ++i)
      base::append(text, "{}{}: {}", i == 0 ? "" : ", ", keys[i], at(values[i]));
    return "(" + text + ")";
  }

  std::string selector(const SelOp& written) const {
    if (const auto* index = written.as<SelOp::Index>()) return at(index->node);
    const auto& slice = *written.as<SelOp::Slice>();
    auto end = [this](std::optional<NodeId> node) { return node ? at(*node) : std::string(); };
    return end(slice.start) + (slice.inclusive ? "..=" : "..") + end(slice.end);
  }

  /// An operation whose operands stand on this level.
  std::string operation(const Op& op) const {
    using base::format;
    std::string word = head(op);
    return base::match(
        op.form, [](const Op::Int& literal) { return std::to_string(literal.value); },
        [](const Op::Real& literal) { return sorvel::fmt::fmt_f64(literal.value); },
        [](const Op::Bool& literal) { return format("{}", literal.value); },
        [](const Op::None&) { return std::string("none"); },
        [](const Op::Str& literal) {
          return sorvel::pretty::one_line(sorvel::value::Value::str(literal.text)).plain();
        },
        [&](const Op::List& list) { return format("[{}]", listed(list.items)); },
        [&](const Op::CellList& list) { return format("[{}]", listed(list.items)); },
        [&](const Op::Pos& pos) { return word + operand(pos.operand); },
        [&](const Op::Neg& neg) { return word + operand(neg.operand); },
        [&](const Op::Not& denial) { return "not " + operand(denial.operand); },
        [&](const Op::Binary& binary) {
          Looser right = looser_than(binary.code);
          Looser left = binary.code == BinOp::Pow ? Looser::NotAndSigns : right;
          return format("{} {} {}", operand(binary.lhs, left), word, operand(binary.rhs, right));
        },
        [&](const Op::Join& join) {
          return format("{} <> {}", operand(join.lhs), operand(join.rhs));
        },
        [&](const Op::But& but) { return operand(but.base) + " but …"; },
        [&](const Op::SiteBut& but) { return operand(but.base) + " but …"; },
        [&](const Op::Range& range) { return operand(range.lo) + word + operand(range.hi); },
        [&](const Op::Conditional& choice) {
          return format("if {} then {} else {}", at(choice.cond), at(choice.then_branch),
                        at(choice.else_branch));
        },
        [&](const Op::Call& call) {
          if (const auto* head = call.called.as<sorvel::graph::Called::Product>())
            return product(head->head, call.args);
          if (call.called.is<sorvel::graph::Called::MemberRows>() && call.args.size() == 4) {
            return format("{}[{}][{}..{}]", operand(call.args[0]), at(call.args[1]),
                          at(call.args[2]), at(call.args[3]));
          }
          // A configuration key that the call leaves out is no argument that the document gives.
          std::vector<NodeId> written;
          std::ranges::remove_copy_if(call.args, std::back_inserter(written), [&](NodeId arg) {
            return is_hidden(graph, arg) || graph.is<Op::LeftOut>(arg);
          });
          return format("{}({})", word, listed(written));
        },
        [&](const Op::View& view) { return format("{}({})", word, listed(view.args)); },
        [&](const Op::Subscript& subscript) {
          auto spelled = [this](const SelOp& written) { return selector(written); };
          return format("{}[{}]", operand(subscript.base),
                        base::join(subscript.selectors, ", ", spelled));
        },
        [&](const Op::Component& component) { return word + " " + operand(component.operand); },
        [&](const Op::Fold& fold) {
          std::string driver = fold.driver ? " for … in " + at(*fold.driver) : "";
          return format("{} … := {}{} {{ … }}", word, at(fold.seed), driver);
        },
        [&](const Op::Variant& variant) {
          const sorvel::value::SumDef& sum = *graph.roster(variant.roster).sum_def();
          return format("{}({}: {})", sum.ctor, sum.variants[variant.variant].name,
                        at(variant.payload));
        },
        [&](const Op::Comprehension& walk) {
          return format("{} … in {} {{ … }}", word, at(walk.domain));
        },
        [&](const auto&) { return word; });
  }
};

}  // namespace

Provenance Provenance::read(std::span<const sorvel::graph::Symbol> symbols,
                            std::span<const sorvel::graph::AgentDef> agents) {
  Provenance provenance;
  for (const auto& symbol : symbols) {
    if (!symbol.is_synthetic()) provenance.names.try_emplace(symbol.node, symbol.name);
  }
  for (const auto& agent : agents) {
    for (const auto& write : agent.writes) provenance.writers[write.name].push_back(agent.line);
  }
  return provenance;
}

std::optional<std::string> Provenance::written_by(std::string_view port) const {
  auto found = writers.find(port);
  if (found == writers.end()) return std::nullopt;
  const std::vector<std::size_t>& lines = found->second;
  return (lines.size() == 1 ? "the update on line " : "the updates on lines ") +
         base::join(lines, ", ", [](std::size_t line) { return std::to_string(line); });
}

std::string spell(const Graph& graph, const Names& names, NodeId node) {
  return Speller{graph, names, message_depth}.at(node);
}

std::string structure(const Graph& graph, const Names& names, NodeId node) {
  return Speller{graph, names, message_depth}.structure(node);
}

bool is_named(const Graph& graph, const Names& names, NodeId node) {
  while (const auto* present = graph.as<Op::Present>(node)) node = present->operand;
  if (is_hidden(graph, node)) return false;
  return name_of(graph, names, node) || graph.binder(node) || graph.is<Op::Port>(node);
}

}  // namespace sorvel_eval::spell

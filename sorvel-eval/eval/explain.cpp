#include "sorvel-eval/eval/explain.h"

#include <algorithm>

#include "base/text.h"
#include "sorvel-eval/arith/zip.h"
#include "sorvel/present/pretty.h"

namespace sorvel_eval::eval::explain {
namespace {

const spell::Names& names_of(const Request& request) { return request.tables.provenance->names; }

std::string spelled(const Request& request, NodeId node) {
  return spell::spell(request.graph, names_of(request), node);
}

/// Inside a function's body, the formula that the body writes and the call that gave it values.
std::string cannot_elaborate(std::string_view formula, const sorvel::graph::At* site) {
  if (site && site->called) return base::format("cannot elaborate `{}` {}", formula, *site->called);
  return base::format("cannot elaborate `{}`", formula);
}

std::string cannot_elaborate(const Request& request, NodeId node) {
  return cannot_elaborate(spell::structure(request.graph, names_of(request), node),
                          request.graph.at(node));
}

std::optional<std::string> scalar_text(const Value& value) {
  if (value.is_number() || value.is_bool() || value.is_range()) return value.fmt();
  if (value.is_str()) return sorvel::pretty::one_line(value).plain();
  return std::nullopt;
}

/// A port, with its value when that is short.
std::string came_from(const Request& request, const std::string& port) {
  const Value* value = request.evaluator.port(port);
  std::optional<std::string> text = value ? scalar_text(*value) : std::nullopt;
  return text ? base::format("`{}`, now {}", port, *text) : base::format("`{}`", port);
}

/// What follows the operand's name; nothing when it reads no port.
std::optional<std::string> origin(const Request& request, NodeId operand) {
  const Tables& tables = request.tables;
  if (const auto* present = request.graph.as<Op::Present>(operand)) operand = present->operand;
  if (const auto* read = request.graph.as<Op::Port>(operand)) {
    const Port* port = tables.ports.find(read->name);
    if (!port || port->stamp == 0) return "holds the initial its declaration states";
    std::optional<std::string> writers = tables.provenance->written_by(read->name);
    return base::format("was written at version {}{}", port->stamp,
                        writers ? " by " + *writers : "");
  }
  std::vector<std::string> ports = request.evaluator.reads(operand);
  if (ports.empty()) return std::nullopt;
  return "follows " + base::join(ports, " and ",
                                 [&](const std::string& port) { return came_from(request, port); });
}

std::string account(const Request& request, NodeId operand, const Value& value) {
  std::string box = value.is_array() ? value.as_array().space().fmt() : value.type_name();
  std::string name = spelled(request, operand);
  if (auto whence = origin(request, operand)) {
    return base::format("`{}` {}, over {}", name, *whence, box);
  }
  return base::format("`{}` is over {}", name, box);
}

}  // namespace

std::string describe(const Request& request, NodeId node, const Value& value) {
  if (!spell::is_named(request.graph, names_of(request), node)) {
    return "this value is " + value.type_name();
  }
  return base::format("`{}` is {}", spelled(request, node), value.type_name());
}

std::string in_context(Request& request, NodeId node, std::string_view reason) {
  std::vector<std::string> facts;
  for (NodeId operand : sorvel::graph::children(request.graph.op(node))) {
    const Value* value = request.at_hand(operand);
    if (!value || !spell::is_named(request.graph, names_of(request), operand)) continue;
    std::string fact = describe(request, operand, *value);
    bool known =
        reason.contains(fact) || std::find(facts.begin(), facts.end(), fact) != facts.end();
    if (!known) facts.push_back(std::move(fact));
  }
  return base::format("{}: {}{}{}", cannot_elaborate(request, node), base::join(facts, ", "),
                      facts.empty() ? "" : "; ", reason);
}

EvalResult in_own_words(const Graph& graph, EvalResult result, std::string_view binding) {
  const EvalError* refusal = refusal_of(result);
  if (!refusal || !refusal->at) return result;
  const sorvel::graph::At* first = graph.at(*refusal->at);
  const sorvel::graph::At* own = graph.at(*refusal->at, binding);
  if (own == first || !first->written || !own->written) return result;
  std::string told = cannot_elaborate(*first->written, first);
  if (!refusal->message.starts_with(told)) return result;
  EvalError reworded = *refusal;
  reworded.message.replace(0, told.size(), cannot_elaborate(*own->written, own));
  return std::unexpected<Halt>(std::move(reworded));
}

std::string boxes_differ(const Request& request, NodeId node, const Op::Binary& binary,
                         const Value& left, const Value& right) {
  return base::format(
      "{}: {}, and {}; `{}` {} — a bare number lifts, a range subscript restricts to a sub-box, "
      "and any other alignment is stated site by site: `for i in space(a) {{ … }}` reads both "
      "fields at global coordinates (R:located-field)",
      cannot_elaborate(request, node), account(request, binary.lhs, left),
      account(request, binary.rhs, right), sorvel::ast::spelling(binary.code),
      arith::zip::box_refusal_words);
}

}  // namespace sorvel_eval::eval::explain

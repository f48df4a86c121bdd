#include "sorvel-eval/plan/overrides.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-eval/eval/view/notices.h"
#include "sorvel/graph/elaborate/elaborate.h"

namespace sorvel_eval::plan {

namespace eval = sorvel_eval::eval;
namespace graph = sorvel::graph;
using graph::Symbol;
using sorvel::value::Value;

Result<Value> set_expression(std::string_view text, const Scope& scope) {
  auto refuse = [&](std::string_view why) { return base::fail("`{}`: {}", base::trim(text), why); };
  // A name that the document does not hold, so that the line binds nothing of its own.
  std::string binding = "_set";
  while (scope.source.contains(binding)) binding += '_';
  std::string own_line = base::format("{} = {}\n", binding, text);
  // Read alone first, so that a fault of the text is placed in the text.
  auto alone = graph::workspace::gather("<--set>", own_line);
  if (!alone.diags.empty()) return refuse(alone.diags.front().message);

  std::string source(scope.source);
  if (!source.empty() && !source.ends_with('\n')) source += '\n';
  std::size_t line = static_cast<std::size_t>(std::ranges::count(source, '\n')) + 1;
  auto workspace = graph::workspace::gather(
      scope.path.empty() ? "<--set>" : std::string(scope.path), source + own_line);
  graph::Graph own;
  auto elaborated = graph::elaborate::elaborate(workspace, own);
  // The document's own faults are its own; only the line's refuse the value.
  auto fault = std::ranges::find(elaborated.diagnostics, line, &sorvel::ast::Diag::line);
  if (fault != elaborated.diagnostics.end()) return refuse(fault->message);

  auto symbol = std::ranges::find(elaborated.symbols, binding, &Symbol::name);
  if (symbol == elaborated.symbols.end()) return base::fail("no value");
  eval::EvalResult result = eval::Evaluator().eval_capped(own, symbol->node);
  if (!result) return refuse(result.error().text());
  return *std::move(result);
}

Result<Value> set_value(std::string_view text, bool holds_text, const Scope& scope) {
  if (!holds_text) return set_expression(text, scope);
  text = base::trim(text);
  if (text.starts_with('"')) {
    Result<Value> quoted = set_expression(text, scope);
    if (quoted && quoted->is_str()) return quoted;
  }
  return Value::str(std::string(text));
}

Result<const Symbol*> port_named(std::span<const Symbol> symbols, std::string_view name) {
  std::vector<std::string> declared;
  for (const Symbol& symbol : symbols) {
    if (!symbol.port) continue;
    if (symbol.name == name) return &symbol;
    if (!symbol.is_synthetic()) declared.push_back(base::format("`{}`", symbol.name));
  }
  return base::fail("`{}` is not a port — this document declares {}", name,
                    declared.empty() ? "no ports" : base::join(declared, ", "));
}

Result<std::vector<eval::PortWrite>> read_overrides(const graph::Graph& graph,
                                                    std::span<const Symbol> symbols,
                                                    eval::Evaluator& evaluator,
                                                    std::span<const std::string> words,
                                                    const Scope& scope) {
  std::vector<eval::PortWrite> writes;
  for (std::string_view word : words) {
    if (!base::utf8::is_valid(word)) {
      return base::fail("`--set {}`: the text is not valid UTF-8", base::utf8::make_valid(word));
    }
    std::size_t equals = word.find('=');
    if (equals == word.npos) {
      return base::fail("`--set {}`: a port override must be `--set name=value`", word);
    }
    const Symbol& port = *TRY(port_named(symbols, base::trim(word.substr(0, equals))));
    bool holds_text = eval::view::holds_text(graph, port, evaluator.port(port.name));
    Value value = TRY(set_value(word.substr(equals + 1), holds_text, scope));
    writes.emplace_back(port.name, evaluator.adapt_write(port.name, std::move(value)));
    evaluator.overrides.insert_or_assign(port.name, writes.back().second);
  }
  return writes;
}

}  // namespace sorvel_eval::plan

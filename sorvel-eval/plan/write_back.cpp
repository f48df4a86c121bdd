#include "sorvel-eval/plan/write_back.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <ranges>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel/graph/elaborate/elaborate.h"
#include "sorvel/graph/workspace/workspace.h"
#include "sorvel/present/literal.h"

namespace sorvel_eval::plan {
namespace {

using sorvel::graph::Symbol;
using sorvel::value::Value;

/// A text elaborated and seeded on its own, as a document opened afresh reads it.
struct Reading {
  Reading(std::string_view path, std::string_view text) {
    sorvel::graph::workspace::Workspace workspace = sorvel::graph::workspace::gather(path, text);
    sorvel::graph::elaborate::Elaborated elaborated =
        sorvel::graph::elaborate::elaborate(workspace, graph);
    symbols = std::move(elaborated.symbols);
    diagnostics = std::move(workspace.diags);
    std::ranges::move(elaborated.diagnostics, std::back_inserter(diagnostics));
    evaluator.describe(symbols, elaborated.agents);
    failures = eval::seed::seed_ports(graph, symbols, elaborated.order, evaluator);
  }

  /// The first symbol of that name, or null.
  const Symbol* symbol(std::string_view name) const {
    auto found = std::ranges::find(symbols, name, &Symbol::name);
    return found == symbols.end() ? nullptr : &*found;
  }

  sorvel::graph::Graph graph;
  std::vector<Symbol> symbols;
  std::vector<sorvel::ast::Diag> diagnostics;
  eval::Evaluator evaluator;
  std::vector<std::string> failures;  ///< Of seeding.
};

/// Whether a port whose text gave `text` may hold `value`: the rest of the document was checked
/// against the text's value, and another kind would leave it unsound.
bool same_kind(const Value& text, const Value& value) {
  if (text.kind() != value.kind()) return false;
  const sorvel::value::ArrayData* field = text.if_array();
  return !field ||
         (field->elem() == value.as_array().elem() && field->rank() == value.as_array().rank());
}

/// Refuses a value of another kind than the text gives a port that states no fiber. A stated
/// fiber has already held the value to itself.
Result<> check_kind(const Symbol& port, const Value& text, const Value& value,
                    std::string_view saver) {
  if (port.port->stated || same_kind(text, value)) return {};
  return base::fail(
      "`{}` holds {} and the value given is {} — {} keeps the kind of a port, so that the "
      "document still checks; change the kind in the text itself",
      port.name, text.type_name(), value.type_name(), saver);
}

/// How a port's head states the fiber of `value` where it is an instance of a generic, as
/// `Move<3>`; nothing for any other value.
std::optional<std::string> instance_of(const sorvel::graph::Graph& graph, const Value& value) {
  const sorvel::value::ArrayData* site = value.if_array();
  if (!site || site->rank() != 0) return std::nullopt;
  const sorvel::graph::Generic* generic = graph.generic(site->elem().fmt());
  if (!generic || !generic->decl) return std::nullopt;
  for (const sorvel::graph::Generic::Instance& instance : generic->instances) {
    if (same_fiber(instance.elem, site->elem())) {
      return base::format("{}<{}>", generic->name, instance.width);
    }
  }
  return std::nullopt;
}

/// Of `faults`, the first whose message `known` lacks, or else the last.
template <class Fault, class Message>
const Fault& first_unknown(std::span<const Fault> faults, std::span<const Fault> known,
                           Message message) {
  auto unknown = std::ranges::find_if(faults, [&](const Fault& fault) {
    return std::ranges::find(known, std::invoke(message, fault), message) == known.end();
  });
  return unknown == faults.end() ? faults.back() : *unknown;
}

/// Refuses a saved text that has more faults of a sort than the text. Only values changed, but a
/// line may have moved, where a value of several lines was saved as one, and a message may name
/// a line: so faults are counted rather than matched.
Result<> check_no_new_fault(const Reading& text, const Reading& saved) {
  if (saved.diagnostics.size() > text.diagnostics.size()) {
    const sorvel::ast::Diag& diag = first_unknown(
        std::span(saved.diagnostics), std::span(text.diagnostics), &sorvel::ast::Diag::message);
    return base::fail("the saved text would not check — line {}: {}", diag.line, diag.message);
  }
  if (saved.failures.size() > text.failures.size()) {
    return base::fail(
        "the saved text would not seed — {}",
        first_unknown(std::span(saved.failures), std::span(text.failures), std::identity{}));
  }
  return {};
}

/// The values that a save gives its ports, each with the edit that writes it.
struct Given {
  std::vector<sorvel::literal::Write> edits;
  std::vector<const Symbol*> ports;  ///< One for each edit.
  std::unordered_map<std::string, Value> values;
};

/// Refuses a saved text in which a written port reads back as another value than it was given.
Result<> check_read_back(const Reading& text, std::string_view path, const std::string& saved,
                         const Given& given, std::string_view saver) {
  Reading again(path, saved);
  TRY(check_no_new_fault(text, again));
  for (const auto& [name, value] : given.values) {
    const Value* read = again.evaluator.port(name);
    if (read && same_kind(value, *read) &&
        sorvel::literal::value_literal(*read) == sorvel::literal::value_literal(value)) {
      continue;
    }
    // Of two writes to one port, the later holds.
    auto edit = std::ranges::find(given.edits | std::views::reverse, text.symbol(name)->line,
                                  &sorvel::literal::Write::line);
    std::string read_as =
        read ? instance_of(again.graph, *read).value_or(read->type_name()) : "nothing";
    std::optional<std::string> instance = instance_of(text.graph, value);
    if (!instance) {
      return base::fail(
          "`{}` holds {}, and `{}` written in its line would read back as {} — {} changes "
          "nothing; write the value in the text itself",
          name, value.type_name(), edit->text, read_as, saver);
    }
    return base::fail(
        "`{}` holds {}, and `{}` written in its line would read back as {} — {} changes nothing; "
        "state the port's fiber in its head, as `port {}: {} = …`, and set it again",
        name, *instance, edit->text, read_as, saver, name, *instance);
  }
  return {};
}

}  // namespace

Result<std::string> written_back(std::string_view path, std::string_view source,
                                 std::span<const eval::PortWrite> writes, std::string_view saver) {
  Reading text(path, source);
  Given given;
  for (const auto& [name, value] : writes) {
    const Symbol* port = text.symbol(name);
    if (!port || !port->port || port->port->state) {
      return base::fail("`{}` is no durable port of the text — {} changes nothing", name, saver);
    }
    std::optional<std::string> literal = sorvel::literal::value_literal(value);
    if (!literal) return base::fail("`{}` holds a value with no literal spelling", name);
    if (const Value* held = text.evaluator.port(name)) {
      TRY(check_kind(*port, *held, value, saver));
    }
    given.ports.push_back(port);
    given.edits.push_back({port->line, *std::move(literal)});
    given.values.insert_or_assign(name, value);
  }
  std::string saved = TRY(sorvel::literal::rewrite(source, given.edits));
  Result<> read_back = check_read_back(text, path, saved, given, saver);
  if (read_back) return saved;

  // Where a head may state the fiber, the literal is read there.
  bool states_any = false;
  for (std::size_t i = 0; i < given.edits.size(); ++i) {
    const Symbol& port = *given.ports[i];
    std::optional<std::string> instance =
        port.port->stated ? std::nullopt : instance_of(text.graph, given.values.at(port.name));
    states_any |= instance.has_value();
    given.edits[i].fiber = instance.value_or("");
  }
  if (!states_any) return base::Failure(read_back.error());
  saved = TRY(sorvel::literal::rewrite(source, given.edits));
  TRY(check_read_back(text, path, saved, given, saver));
  return saved;
}

}  // namespace sorvel_eval::plan

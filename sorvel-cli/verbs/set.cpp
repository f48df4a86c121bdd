#include "sorvel-cli/verbs/set.h"

#include <algorithm>
#include <ranges>
#include <unordered_map>

#include "base/text.h"
#include "sorvel-cli/document/document.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/plan/overrides.h"
#include "sorvel-eval/plan/save.h"
#include "sorvel/present/literal.h"

namespace sorvel_cli::verbs {
namespace {

using sorvel::graph::Symbol;
using sorvel::value::Value;
using sorvel_eval::eval::Evaluator;

/// Refuses a word that names a `state` port, which has no value in the text.
Result<> check_durable(const document::Document& document, std::string_view word) {
  std::string_view name = base::trim(word.substr(0, word.find('=')));
  const Symbol* port = TRY(sorvel_eval::plan::port_named(document.symbols, name));
  if (!port->port->state) return {};
  return base::fail(
      "`{}` is a `state` port, which starts again on every run and keeps no value in the text — "
      "`sorvel set` writes a durable `port`; give a run its value with `--set`",
      name);
}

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
Result<> check_kind(const document::Document& document, const Value& text, const Value& value,
                    std::string_view name) {
  if (document.symbol(name)->port->stated || same_kind(text, value)) return {};
  return base::fail(
      "`{}` holds {} and the value given is {} — `sorvel set` keeps the kind of a port, so that "
      "the document still checks; change the kind in the text itself",
      name, text.type_name(), value.type_name());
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

/// Refuses a saved text in which a written port reads back as another value than it was given: a
/// literal alone reads a generic sum's variant at the lowest width that holds its payload.
Result<> check_read_back(const document::Document& document, const std::string& saved,
                         std::span<const sorvel::literal::Write> edits,
                         const std::unordered_map<std::string, Value>& stored) {
  document::Document again = document::Document::elaborate(document.label, document.path, saved);
  if (!again.diags.empty()) {
    return base::fail("the saved text would not check — line {}: {}", again.diags.front().line,
                      again.diags.front().message);
  }
  Evaluator evaluator;
  evaluator.describe(again.symbols, again.agents);
  std::vector<std::string> failures =
      sorvel_eval::eval::seed::seed_ports(again.graph, again.symbols, again.names, evaluator);
  if (!failures.empty()) return base::fail("the saved text would not seed — {}", failures.front());
  for (const auto& [name, value] : stored) {
    const Value* read = evaluator.port(name);
    if (read && same_kind(value, *read) &&
        sorvel::literal::value_literal(*read) == sorvel::literal::value_literal(value)) {
      continue;
    }
    // Of two writes to one port, the later holds.
    auto edit = std::ranges::find(edits | std::views::reverse, document.symbol(name)->line,
                                  &sorvel::literal::Write::line);
    std::string read_as =
        read ? instance_of(again.graph, *read).value_or(read->type_name()) : "nothing";
    std::optional<std::string> instance = instance_of(document.graph, value);
    if (!instance) {
      return base::fail(
          "`{}` holds {}, and `{}` written in its line would read back as {} — `sorvel set` "
          "changes nothing; write the value in the text itself",
          name, value.type_name(), edit->text, read_as);
    }
    return base::fail(
        "`{}` holds {}, and `{}` written in its line would read back as {} — `sorvel set` "
        "changes nothing; state the port's fiber in its head, as `port {}: {} = …`, and set it "
        "again",
        name, *instance, edit->text, read_as, name, *instance);
  }
  return {};
}

/// The text with the value that seeding stored in each port that `words` name. A port that
/// states no fiber has one written in its head where its literal alone would read at another.
Result<std::string> rewritten(const document::Document& document, Evaluator& evaluator,
                              std::span<const std::string> words) {
  for (const std::string& word : words) TRY(check_durable(document, word));
  std::unordered_map<std::string, Value> texts;
  for (const sorvel::graph::Symbol& symbol : document.symbols) {
    if (const Value* held = symbol.port ? evaluator.port(symbol.name) : nullptr) {
      texts.emplace(symbol.name, *held);
    }
  }
  auto writes = TRY(sorvel_eval::plan::read_overrides(document.graph, document.symbols, evaluator,
                                                      words, {document.path, document.source}));
  evaluator.unset_ports();
  std::vector<std::string> failures = sorvel_eval::eval::seed::seed_ports(
      document.graph, document.symbols, document.names, evaluator);
  if (!failures.empty()) {
    for (const std::string& failure : std::span(failures).first(failures.size() - 1)) {
      streams::fail(failure);
    }
    return base::Failure(failures.back());
  }

  std::vector<sorvel::literal::Write> edits;
  std::vector<const Symbol*> ports;
  std::unordered_map<std::string, Value> stored_values;
  for (const auto& [name, value] : writes) {
    const Value* stored = evaluator.port(name);
    std::optional<std::string> literal =
        stored ? sorvel::literal::value_literal(*stored) : std::nullopt;
    if (!literal) return base::fail("`{}` holds a value with no literal spelling", name);
    if (auto text = texts.find(name); text != texts.end()) {
      TRY(check_kind(document, text->second, *stored, name));
    }
    ports.push_back(document.symbol(name));
    edits.push_back({ports.back()->line, *literal});
    stored_values.insert_or_assign(name, *stored);
  }
  std::string saved = TRY(sorvel::literal::rewrite(document.source, edits));
  Result<> read_back = check_read_back(document, saved, edits, stored_values);
  if (read_back) return saved;

  // Where a head may state the fiber, the literal is read there.
  bool states_any = false;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    std::optional<std::string> instance =
        ports[i]->port->stated ? std::nullopt
                               : instance_of(document.graph, stored_values.at(ports[i]->name));
    states_any |= instance.has_value();
    edits[i].fiber = instance.value_or("");
  }
  if (!states_any) return base::Failure(read_back.error());
  saved = TRY(sorvel::literal::rewrite(document.source, edits));
  TRY(check_read_back(document, saved, edits, stored_values));
  return saved;
}

}  // namespace

bool set(const SetArgs& args) {
  if (args.path == "-") {
    return streams::failed(
        "`sorvel set` writes into the document's file, and standard input has none");
  }
  std::optional<document::Document> document = document::open_sound(args.path);
  if (!document) return false;
  Evaluator evaluator;
  if (!document::seed(*document, evaluator)) return false;
  Result<std::string> text = rewritten(*document, evaluator, args.words);
  if (!text) return streams::failed(text.error());
  if (*text == document->source) return true;
  Result<> written = sorvel_eval::plan::write_atomically(args.path, *text);
  if (!written) return streams::failed(base::format("writing {}: {}", args.path, written.error()));
  return true;
}

}  // namespace sorvel_cli::verbs

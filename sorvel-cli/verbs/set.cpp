#include "sorvel-cli/verbs/set.h"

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

/// The text with the value that seeding stored in each port that `words` name.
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
  for (const auto& [name, value] : writes) {
    const Value* stored = evaluator.port(name);
    std::optional<std::string> literal =
        stored ? sorvel::literal::value_literal(*stored) : std::nullopt;
    if (!literal) return base::fail("`{}` holds a value with no literal spelling", name);
    if (auto text = texts.find(name); text != texts.end()) {
      TRY(check_kind(document, text->second, *stored, name));
    }
    edits.push_back({document.symbol(name)->line, *literal});
  }
  return sorvel::literal::rewrite(document.source, edits);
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

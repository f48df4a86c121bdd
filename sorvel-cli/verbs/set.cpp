#include "sorvel-cli/verbs/set.h"

#include "base/text.h"
#include "sorvel-cli/document/document.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/plan/overrides.h"
#include "sorvel-eval/plan/save.h"
#include "sorvel-eval/plan/write_back.h"

namespace sorvel_cli::verbs {
namespace {

using sorvel::graph::Symbol;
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

/// The text with the value that seeding stored in each port that `words` name.
Result<std::string> rewritten(const document::Document& document, Evaluator& evaluator,
                              std::span<const std::string> words) {
  for (const std::string& word : words) TRY(check_durable(document, word));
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
  for (auto& [name, value] : writes) value = *evaluator.port(name);
  return sorvel_eval::plan::written_back(document.path, document.source, writes, "`sorvel set`");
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

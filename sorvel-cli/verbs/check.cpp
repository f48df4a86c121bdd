#include "sorvel-cli/verbs/check.h"

#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-cli/document/document.h"
#include "sorvel-cli/explain/explain.h"
#include "sorvel-cli/explain/forms.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-eval/report/scene.h"

namespace sorvel_cli::verbs {
namespace {

namespace eval = sorvel_eval::eval;
namespace scene = sorvel_eval::scene;
namespace term = sorvel::term;

/// "3 bindings, 1 port, 1 update"
std::string census(const document::Document& document) {
  std::size_t bindings = 0;
  std::size_t ports = 0;
  for (const sorvel::graph::Symbol& symbol : document.symbols) {
    if (document.is_own(symbol)) ++(symbol.port ? ports : bindings);
  }
  return base::format("{}, {}, {}", base::counted(bindings, "binding"),
                      base::counted(ports, "port"),
                      base::counted(document.agents.size(), "update"));
}

/// What has no value in `main`: itself, or else the cells of its figure.
std::vector<scene::Failed> failures_of(const document::Document& document,
                                       const sorvel::graph::Symbol& main,
                                       eval::Evaluator& evaluator) {
  eval::EvalResult result = evaluator.eval_binding(document.graph, main.node, main.name);
  if (result) return scene::failed_cells(evaluator, document.graph, *result);
  const eval::EvalError* refusal = eval::refusal_of(result);
  return {{refusal && refusal->at ? *refusal->at : main.node, result.error().text()}};
}

/// Prints each failure that only an evaluation shows, and says whether there was none.
bool evaluates(const document::Document& document) {
  eval::Evaluator evaluator;
  document::compute_on_kernels(document, sorvel::strategy::automatic, evaluator);
  if (!document::seed(document, evaluator)) return false;
  const sorvel::graph::Symbol* main = document.symbol("main");
  if (!main) return true;

  // Cells that fail of one cause, such as a file that does not load, share its line and text.
  std::vector<scene::Failed> failures = failures_of(document, *main, evaluator);
  std::set<std::pair<std::size_t, std::string>> reported;
  std::vector<sorvel::ast::Diag> diags;
  for (const scene::Failed& failure : failures) {
    const sorvel::graph::At* site = document.graph.at(failure.node, main->name);
    auto [line, message] =
        site ? site->quoted(failure.text) : sorvel::graph::Placed{main->line, failure.text};
    if (!reported.emplace(line, message).second) continue;
    diags.push_back({.message = message, .line = line});
  }
  streams::report(document.label, document.source, diags);
  return failures.empty();
}

/// A port's initial value is computed before anything runs, so what refuses it needs no run: a
/// durable port whose value has no literal form, or an initial that fails.
bool seeds(const document::Document& document) {
  eval::Evaluator evaluator;
  document::compute_on_kernels(document, sorvel::strategy::automatic, evaluator);
  return document::seed(document, evaluator);
}

}  // namespace

bool check(const CheckArgs& args) {
  std::optional<document::Document> document = document::open_sound(args.path);
  if (!document) return false;
  for (const sorvel::graph::kind::Report& report : document->reports) {
    streams::note(base::format("{}:{}: {}", document->label, report.line, report.message));
  }
  if (args.strict ? !evaluates(*document) : !seeds(*document)) return false;
  if (args.explain) {
    explain::Explainer explainer(document->graph, document->symbols, document->agents);
    for (const explain::Entry& entry : explainer.all()) streams::print(explain::text(entry));
  }
  streams::print(term::line(term::Status::Ok, "ok: ", base::utf8::make_valid(document->label),
                            census(*document), streams::style_out()));
  return true;
}

}  // namespace sorvel_cli::verbs

#include "sorvel-cli/verbs/check.h"

#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-cli/doc/doc.h"
#include "sorvel-cli/doc/messages.h"
#include "sorvel-cli/explain/explain.h"
#include "sorvel-eval/report/scene.h"

namespace sorvel_cli::verbs {
namespace {

namespace eval = sorvel_eval::eval;
namespace scene = sorvel_eval::scene;
namespace term = sorvel::term;

/// "3 bindings, 1 port, 1 update"
std::string census(const doc::Doc& doc) {
  std::size_t bindings = 0;
  std::size_t ports = 0;
  for (const sorvel::graph::Symbol& symbol : doc.symbols) {
    if (doc.is_own(symbol)) ++(symbol.port ? ports : bindings);
  }
  return base::format("{}, {}, {}", base::counted(bindings, "binding"),
                      base::counted(ports, "port"), base::counted(doc.agents.size(), "update"));
}

/// What has no value in `main`: itself, or else the cells of its figure.
std::vector<scene::Failed> failures_of(const doc::Doc& doc, const sorvel::graph::Symbol& main,
                                       eval::Evaluator& evaluator) {
  eval::EvalResult result = evaluator.eval(doc.graph, main.node);
  if (result) return scene::failed_cells(evaluator, doc.graph, *result);
  const eval::EvalError* refusal = eval::refusal_of(result);
  return {{refusal && refusal->at ? *refusal->at : main.node, result.error().text()}};
}

/// Prints each failure that only an evaluation shows, and says whether there was none.
bool evaluates(const doc::Doc& doc) {
  eval::Evaluator evaluator;
  if (!doc::seed(doc, evaluator)) return false;
  const sorvel::graph::Symbol* main = doc.symbol("main");
  if (!main) return true;

  // Cells that fail of one cause, such as a file that does not load, share its line and text.
  std::vector<scene::Failed> failures = failures_of(doc, *main, evaluator);
  std::set<std::pair<std::size_t, std::string>> reported;
  for (const scene::Failed& failure : failures) {
    const sorvel::graph::At* site = doc.graph.at(failure.node);
    auto [line, message] =
        site ? site->quoted(failure.text) : sorvel::graph::Placed{main->line, failure.text};
    if (!reported.emplace(line, message).second) continue;
    doc::report(doc.label, doc.source, {.message = message, .line = line});
  }
  return failures.empty();
}

}  // namespace

bool check(const CheckArgs& args) {
  std::optional<doc::Doc> doc = doc::open_sound(args.path);
  if (!doc) return false;
  for (const sorvel::graph::kind::Report& report : doc->reports) {
    doc::note(base::format("{}:{}: {}", doc->label, report.line, report.message));
  }
  if (args.strict && !evaluates(*doc)) return false;
  if (args.explain) {
    explain::Explainer explainer(doc->graph, doc->symbols, doc->agents);
    for (const explain::Entry& entry : explainer.all()) doc::print(explain::text(entry));
  }
  doc::print(term::line(term::Status::Ok, "ok: ", base::utf8::make_valid(doc->label), census(*doc),
                        doc::style_out()));
  return true;
}

}  // namespace sorvel_cli::verbs

// A text taken all the way to a seeded evaluator. A test that uses it links `sorvel-eval`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/eval/step.h"
#include "tests/support/elaboration.h"

namespace test {

/// The display text of a value, or "refused: " and the reason.
inline std::string shown(const sorvel_eval::eval::EvalResult& result) {
  return result ? result->fmt() : "refused: " + result.error().text();
}

struct Document : sorvel::graph::Document {
  using Evaluator = sorvel_eval::eval::Evaluator;

  /// Pass `prepared` to seed with overrides, a width or a realizer.
  explicit Document(std::string_view source, std::string_view path = "test.sorv",
                    Evaluator prepared = {})
      : sorvel::graph::Document(source, path), evaluator(std::move(prepared)) {
    seed();
  }

  /// Elaborates another text into the same graph, as an edit of a running document does.
  void reload(std::string_view source, std::string_view path = "test.sorv") {
    static_cast<sorvel::graph::Document&>(*this) =
        sorvel::graph::Document(source, path, std::move(graph));
    seed();
  }

  void seed() {
    evaluator.describe(elaborated.symbols, elaborated.agents);
    seeding_failures =
        sorvel_eval::eval::seed::seed_ports(graph, elaborated.symbols, elaborated.order, evaluator);
  }

  sorvel_eval::eval::EvalResult eval(std::string_view name) {
    return evaluator.eval(graph, node(name));
  }

  std::string show(std::string_view name) { return shown(eval(name)); }

  /// These two throw, and so fail the test, on a refusal.
  sorvel::value::Value value(std::string_view name) {
    auto result = eval(name);
    if (!result) throw std::runtime_error(result.error().text());
    return *std::move(result);
  }
  void write(std::string port, sorvel::value::Value value) {
    Result<> committed = evaluator.commit({{std::move(port), std::move(value)}});
    if (!committed) throw std::runtime_error(committed.error());
  }

  /// Fires the update at that position, if its guard lets it.
  Result<sorvel_eval::eval::agent::Step> step(std::size_t update = 0) {
    return sorvel_eval::eval::agent::step_agent(graph, evaluator, elaborated.agents.at(update));
  }

  Evaluator evaluator;
  std::vector<std::string> seeding_failures;
};

}  // namespace test

#include "vistrel/session/problems.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/eval/step.h"
#include "sorvel-eval/eval/view/notices.h"

namespace vistrel::session {
namespace {

using log::Level;
using log::Standing;

bool same_problem(const Standing& a, const Standing& b) {
  return a.line == b.line && a.message == b.message;
}

bool among(std::span<const Standing> problems, const Standing& problem) {
  return std::ranges::any_of(problems,
                             [&](const Standing& other) { return same_problem(other, problem); });
}

}  // namespace

std::vector<Transition> transitions(std::span<const Standing> old, std::span<const Standing> now) {
  std::vector<Transition> records;
  std::size_t cleared =
      std::ranges::count_if(old, [&](const Standing& problem) { return !among(now, problem); });
  if (cleared == 1) records.push_back({Level::Info, "1 problem cleared", std::nullopt});
  if (cleared > 1) {
    records.push_back({Level::Info, base::format("{} problems cleared", cleared), std::nullopt});
  }
  for (const Standing& problem : now) {
    if (!problem.told && !among(old, problem)) {
      records.push_back({problem.level, problem.message, problem.detail});
    }
  }
  return records;
}

void Problems::refresh(Context& context) {
  for (const Symbol& symbol : context.symbols) {
    if (const EvalResult* current = context.evaluator.verify_current(context.graph, symbol.node)) {
      results_.insert_or_assign(symbol.name, *current);
    } else if (!context.evaluator.peek(symbol.node)) {
      results_.erase(symbol.name);
    }
  }
}

std::vector<Standing> Problems::standing(const Context& context,
                                         std::span<const std::string> channel_warnings,
                                         std::span<const RunningUpdate> running,
                                         bool warnings) const {
  std::vector<Standing> problems;
  const sorvel::ast::SourceLines lines(context.source);
  auto at_line = [&](std::string message, std::size_t line, Level level) {
    problems.push_back({std::move(message), lines.quote(line), line, level});
  };
  for (const sorvel::ast::Diag& diag : context.diagnostics) {
    at_line(diag.line == 0 ? diag.message : base::format("line {}: {}", diag.line, diag.message),
            diag.line, Level::Error);
  }
  for (const auto* list : {&context.seed_problems, &context.eval_problems}) {
    for (const std::string& message : *list) at_line(message, 0, Level::Error);
  }
  const Symbol* main = context.symbol("main");
  if (warnings) {
    for (const std::string& warning : channel_warnings) at_line(warning, 0, Level::Warn);
  }
  if (warnings && main) {
    for (std::string& notice : sorvel_eval::eval::view::inert_spacing(context.graph, main->node)) {
      at_line(std::move(notice), 0, Level::Warn);
    }
  }
  if (!results_.empty()) {
    for (const Symbol& symbol : context.symbols) {
      auto result = results_.find(symbol.name);
      if (result == results_.end()) continue;
      if (eval::refusal_of(result->second)) {
        std::string text = result->second.error().text();
        if (text != "this expression did not elaborate") {
          at_line(base::format("{}: {}", symbol.name, text), symbol.line, Level::Error);
        }
      } else if (result->second && &symbol == main) {
        for (std::string& failure :
             sorvel_eval::eval::seed::contained(context.evaluator, *result->second)) {
          at_line(base::format("main: {}", failure), symbol.line, Level::Error);
        }
      }
    }
  }
  for (std::size_t agent = 0; agent < running.size(); ++agent) {
    const auto& trouble = running[agent].trouble;
    if (trouble && *trouble != agents::guard_false) {
      at_line(base::format("agent {}: {}", context.updates[agent].ports, *trouble), 0,
              Level::Error);
      // The updates log each trouble as it comes.
      problems.back().told = true;
    }
  }
  return problems;
}

void Problems::record_transitions(Context& context, std::span<const std::string> channel_warnings,
                                  std::span<const RunningUpdate> running) {
  refresh(context);
  std::vector<Standing> now = standing(context, channel_warnings, running, true);
  bool appeared =
      std::ranges::any_of(now, [&](const Standing& problem) { return !among(standing_, problem); });
  for (auto& record : transitions(standing_, now)) {
    log::record(record.level, std::move(record.message), std::move(record.detail));
  }
  if (!appeared && context.loads > 1 && !now.empty() &&
      std::exchange(stood_told_, context.loads) != context.loads) {
    log::record(Level::Info, now.size() == 1 ? std::string("1 problem stands")
                                             : base::format("{} problems stand", now.size()));
  }
  standing_ = std::move(now);
}

}  // namespace vistrel::session

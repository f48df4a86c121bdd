// The problems that stand, what the log is told as they come and go, and what holds the run.
#include <algorithm>

#include "base/format.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/eval/step.h"
#include "sorvel-eval/eval/view/notices.h"
#include "vistrel/session/session.h"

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

namespace document {

std::vector<Transition> transitions(std::span<const Standing> old, std::span<const Standing> now) {
  std::vector<Transition> records;
  std::size_t cleared =
      std::ranges::count_if(old, [&](const Standing& problem) { return !among(now, problem); });
  if (cleared == 1) records.push_back({Level::Info, "1 problem cleared", std::nullopt});
  if (cleared > 1) {
    records.push_back({Level::Info, base::format("{} problems cleared", cleared), std::nullopt});
  }
  for (const Standing& problem : now) {
    if (!among(old, problem)) records.push_back({problem.level, problem.message, problem.detail});
  }
  return records;
}

}  // namespace document

std::vector<Standing> Session::standing_set(bool warnings) const {
  std::vector<Standing> problems;
  auto at_line = [&](std::string message, std::size_t line, Level level) {
    problems.push_back({std::move(message), log::Src::quote(context_.source, line), line, level});
  };
  for (const sorvel::ast::Diag& diag : context_.diagnostics) {
    at_line(diag.line == 0 ? diag.message : base::format("line {}: {}", diag.line, diag.message),
            diag.line, Level::Error);
  }
  for (const auto* list : {&context_.seed_problems, &context_.eval_problems}) {
    for (const std::string& message : *list) at_line(message, 0, Level::Error);
  }
  const Symbol* main = context_.symbol("main");
  if (warnings) {
    for (const std::string& warning : display_.channel_warnings()) at_line(warning, 0, Level::Warn);
  }
  if (warnings && main) {
    for (std::string& notice : sorvel_eval::eval::view::inert_spacing(context_.graph, main->node)) {
      at_line(std::move(notice), 0, Level::Warn);
    }
  }
  if (!results_.empty()) {
    for (const Symbol& symbol : context_.symbols) {
      auto result = results_.find(symbol.name);
      if (result == results_.end()) continue;
      if (eval::refusal_of(result->second)) {
        std::string text = result->second.error().text();
        if (text != "this expression did not elaborate") {
          at_line(base::format("{}: {}", symbol.name, text), symbol.line, Level::Error);
        }
      } else if (result->second && &symbol == main) {
        for (std::string& failure :
             sorvel_eval::eval::seed::contained(context_.evaluator, *result->second)) {
          at_line(base::format("main: {}", failure), symbol.line, Level::Error);
        }
      }
    }
  }
  std::span<const RunningUpdate> running = updates_.running();
  for (std::size_t agent = 0; agent < running.size(); ++agent) {
    const auto& trouble = running[agent].trouble;
    if (trouble && *trouble != agents::guard_false) {
      at_line(base::format("agent {}: {}", context_.updates[agent].ports, *trouble), 0,
              Level::Error);
    }
  }
  return problems;
}

std::vector<std::string> Session::problems(std::span<const Standing> standing) {
  std::vector<std::string> messages;
  for (const Standing& problem : standing) messages.push_back(problem.message);
  return messages;
}

void Session::record_transitions() {
  refresh_results();
  std::vector<Standing> now = standing_set(true);
  bool appeared =
      std::ranges::any_of(now, [&](const Standing& problem) { return !among(standing_, problem); });
  for (auto& record : document::transitions(standing_, now)) {
    log::record(record.level, std::move(record.message), std::move(record.detail));
  }
  if (!appeared && context_.loads > 1 && !now.empty()) {
    log::record(Level::Info, now.size() == 1 ? std::string("1 problem stands")
                                             : base::format("{} problems stand", now.size()));
  }
  standing_ = std::move(now);
}

std::optional<std::string> Session::held_on() const {
  for (Standing& problem : standing_set(false)) {
    if (problem.level == Level::Error) return std::move(problem.message);
  }
  return std::nullopt;
}

std::vector<std::optional<std::string>> Session::held_updates() const {
  return std::vector<std::optional<std::string>>(updates_.running().size(), held_on());
}

std::vector<bool> Session::reporting_held() const {
  return std::vector<bool>(updates_.running().size(), held_on().has_value());
}

std::vector<bool> Session::reporting_asleep() const { return updates_.asleep(); }

sorvel_eval::table::Table Session::diagnostic_table() const {
  sorvel_eval::table::Facts facts;
  facts.batches = std::vector(updates_.batches().begin(), updates_.batches().end());
  if (std::optional<std::string> held = held_on()) {
    for (std::size_t agent = 0; agent < updates_.running().size(); ++agent)
      facts.held[agent] = *held;
  }
  if (const sorvel_jit::nodes::Nodes* nodes = plans_.nodes()) {
    facts.hosting = true;
    for (const sorvel_jit::nodes::Report& report : nodes->report()) {
      facts.hosted.insert_or_assign(report.node, report.hosted());
    }
    for (auto& [node, message] : nodes->refusals())
      facts.refusals.emplace(node, std::move(message));
  }
  facts.device = display_.device_nodes();
  facts.running.insert(display_.awaited().begin(), display_.awaited().end());
  return sorvel_eval::table::build(context_.graph, context_.symbols, context_.updates,
                                   context_.evaluator, facts);
}

std::vector<sorvel_jit::nodes::Report> Session::hosted_nodes() const {
  const sorvel_jit::nodes::Nodes* nodes = plans_.nodes();
  return nodes ? nodes->report() : std::vector<sorvel_jit::nodes::Report>{};
}

Revision Session::revision() const {
  return {context_.evaluator.generation(), context_.evaluator.computed() + display_.results(),
          context_.loads};
}

}  // namespace vistrel::session

#include "sorvel-cli/answer.h"

#include "base/json.h"
#include "base/text.h"
#include "sorvel-cli/readout/value_lines.h"
#include "sorvel-cli/render/json.h"
#include "sorvel-cli/render/render.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-eval/report/scene.h"
#include "sorvel/present/pretty.h"

namespace sorvel_cli::answer {
namespace {

namespace scene = sorvel_eval::scene;
using render::Format;
using sorvel::graph::Symbol;

/// Elements and controls fill no cell, and so have no place.
bool is_figure(const Value& value) { return value.is_view() && value.as_view().place(); }

void print_pretty(const document::Document& document, Evaluator& evaluator, const Answer& answer,
                  bool named, std::size_t limit) {
  const Value& value = *answer.outcome;
  if (!named) return streams::print(describe(evaluator, document, value, limit));
  // A figure's outline under its name serves the readout, which redraws in place; printed once,
  // it is drawn as its tree.
  if (is_figure(value)) {
    return streams::print(scene::tree(evaluator, document.graph, answer.name, value, limit));
  }
  for (const std::string& line : readout::lines(evaluator, document, answer.name, *answer.outcome,
                                                limit, streams::style_out())) {
    streams::print(line + '\n');
  }
}

void print_line(std::string_view lead, std::string_view text) {
  for (std::string_view piece : {lead, text, std::string_view("\n")}) streams::print(piece);
}

/// An entry of a Map that cannot be read has no place in any form but the laid-out one, which
/// shows why in its place; the others tell it beside the answer, once.
void note_left_out(const Answer& answer, bool named) {
  if (std::optional<std::string> left_out = render::left_out_note(*answer.outcome)) {
    streams::note(named ? base::format("`{}` {}", answer.name, *left_out)
                        : base::format("the answer {}", *left_out));
  }
}

void print_json_object(std::span<const Answer> answers) {
  std::string_view separator;
  streams::print("{");
  for (const Answer& answer : answers) {
    if (!answer.outcome) continue;
    streams::print(
        base::format("{}{}: ", std::exchange(separator, ", "), base::json_quote(answer.name)));
    streams::print(render::json(*answer.outcome));
  }
  streams::print("}\n");
  for (const Answer& answer : answers) {
    if (answer.outcome) note_left_out(answer, true);
  }
}

/// Prints an answer that has a value.
Result<> print_one(const document::Document& document, Evaluator& evaluator, const Answer& answer,
                   bool named, const render::Options& options) {
  const Value& value = *answer.outcome;
  switch (options.format) {
    case Format::Pretty: print_pretty(document, evaluator, answer, named, options.limit); break;
    case Format::Literal:
      print_line(named ? answer.name + " = " : "", TRY(render::literal(value)));
      break;
    case Format::Json: print_line("", render::json(value)); break;
    case Format::Tsv: print_line(named ? answer.name + '\t' : "", render::tsv(value)); break;
  }
  if (options.format != Format::Pretty) note_left_out(answer, named);
  return {};
}

}  // namespace

std::vector<Answer> answers(const document::Document& document, Evaluator& evaluator,
                            const Which& which) {
  std::vector<Answer> all;
  for (const Symbol* symbol : chosen(document, which)) {
    Answer& answer = all.emplace_back(
        Answer{symbol->name, evaluator.eval_binding(document.graph, symbol->node, symbol->name)});
    if (!answer.outcome) continue;
    // Cells that fail of one cause, such as a file that does not load, tell it once.
    for (scene::Failed& cell : scene::failed_cells(evaluator, document.graph, *answer.outcome)) {
      if (std::ranges::find(answer.failures, cell.text) == answer.failures.end()) {
        answer.failures.push_back(std::move(cell.text));
      }
    }
  }
  return all;
}

sorvel::pretty::Doc describe(Evaluator& evaluator, const document::Document& document,
                             const Value& value, std::size_t limit) {
  return is_figure(value) ? scene::tree(evaluator, document.graph, std::nullopt, value, limit)
                          : sorvel::pretty::value(std::nullopt, value, limit);
}

bool report_failures(std::span<const Answer> answers, bool named) {
  bool sound = true;
  for (const Answer& answer : answers) {
    auto report = [&](std::string_view text) {
      streams::fail(named ? base::format("{}: {}", answer.name, text) : std::string(text));
      sound = false;
    };
    if (!answer.outcome) report(answer.outcome.error().text());
    for (const std::string& failure : answer.failures) report(failure);
  }
  return sound;
}

bool print(const document::Document& document, Evaluator& evaluator, const Which& which,
           const render::Options& options) {
  std::vector<Answer> all = answers(document, evaluator, which);
  // A name that the command line made up would only puzzle the one who typed the expression.
  bool named = which.kind != Which::Named;
  if (which.shows_names() && options.format == Format::Json) {
    print_json_object(all);
    return report_failures(all, named);
  }
  for (Answer& answer : all) {
    if (!answer.outcome) continue;
    Result<> printed = print_one(document, evaluator, answer, which.shows_names(), options);
    if (!printed) answer.failures.push_back(printed.error());
  }
  return report_failures(all, named);
}

}  // namespace sorvel_cli::answer

// The answers of a document: the values of the bindings that the user asked for.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "sorvel-cli/document/choice.h"
#include "sorvel-cli/document/document.h"
#include "sorvel-cli/render/options.h"
#include "sorvel-eval/eval/evaluator.h"
#include "sorvel/present/styled.h"

namespace sorvel_cli::answer {

using sorvel::value::Value;
using sorvel_eval::eval::Evaluator;

struct Answer {
  std::string name;
  sorvel_eval::eval::EvalResult outcome;  ///< A stop reads "the walk was abandoned".
  std::vector<std::string> failures{};    ///< Of the cells of a figure.
};

/// Evaluates the chosen bindings, and every cell of those that are figures, with no bound on the
/// work.
std::vector<Answer> answers(const document::Document& document, Evaluator& evaluator,
                            const Which& which);

/// A figure as its tree, and any other value as the value printer lays it out.
sorvel::pretty::Doc describe(Evaluator& evaluator, const document::Document& document,
                             const Value& value, std::size_t limit);

/// Says each failed answer and each failed cell on standard error, after the answer's name when
/// `named`, and whether there was none. This is what is left to do when the last frame of a readout
/// already shows the values.
bool report_failures(std::span<const Answer> answers, bool named = true);

/// Prints the chosen answers on standard output and then reports their failures. False when there
/// was any, or when a value has no spelling in the format.
///
/// | format  | alone      | under their names        |
/// |---------|------------|--------------------------|
/// | pretty  | `describe` | `readout::lines`         |
/// | literal | the value  | `name = value`, by line  |
/// | json    | the value  | one object               |
/// | tsv     | the cell   | name, tab, cell, by line |
bool print(const document::Document& document, Evaluator& evaluator, const Which& which,
           const render::Options& options);

}  // namespace sorvel_cli::answer

// Answers as lines under their names: collections spread one entry to a line, and numbers stand in
// fields of one width, so that a value that changes does not move its neighbours.
//
// A limit is the most items of one collection to show, and 0 shows them all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sorvel-cli/readout/settings.h"
#include "sorvel-cli/readout/vocabulary.h"

namespace sorvel_cli::readout {

using sorvel::value::Value;

struct Body {
  Lines lines;
  std::optional<std::string> failure;  ///< Of the first answer that failed other than on a limit.
};

/// The lines of every wanted answer. One that failed is a line of its own.
Body body(const document::Document& document, Evaluator& evaluator, const Want& want,
          std::size_t limit, const term::Ink& ink);

/// One answer. A view is an outline of its cells, without the name.
Lines lines(Evaluator& evaluator, const document::Document& document,
            std::optional<std::string_view> name, const Value& value, std::size_t limit,
            const term::Ink& ink);

/// It reads no entry of a Map that is still unread.
pretty::Doc value_doc(std::optional<std::string_view> name, const Value& value, std::size_t limit);

/// The text for the terminal, with its control characters escaped, split into lines.
Lines inked(pretty::Doc text, const term::Ink& ink);

}  // namespace sorvel_cli::readout

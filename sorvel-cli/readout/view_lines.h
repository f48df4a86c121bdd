// A view as an outline: its texts and values where its blocks place them, and a word for the rest.
#pragma once

#include <cstddef>

#include "sorvel-cli/readout/vocabulary.h"
#include "sorvel/graph/graph.h"
#include "sorvel/value/view.h"

namespace sorvel_cli::readout {

/// Unstyled, with control characters escaped. A text keeps its line feeds inside its one line.
Lines view_lines(Evaluator& evaluator, const sorvel::graph::Graph& graph,
                 const sorvel::value::ViewVal& view, std::size_t limit);

}  // namespace sorvel_cli::readout

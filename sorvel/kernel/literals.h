// Reads the constants that a document writes out, without evaluating anything.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sorvel/graph/graph.h"
#include "sorvel/value/rational.h"

namespace sorvel::kernel::kinds {

/// An Int literal under any number of signs, and nothing else: unlike `graph::const_int`, it
/// folds no sum or product.
std::optional<std::int64_t> int_literal(const graph::Graph& graph, graph::NodeId node);

/// An Int or a Real literal under any number of signs.
std::optional<double> real_literal(const graph::Graph& graph, graph::NodeId node);

/// The linear red, green and blue, and the alpha, of `hex` over a text literal.
std::optional<std::array<double, 4>> color_literal(const graph::Graph& graph, graph::NodeId node);

/// The exact value of a small expression of Int literals that holds at least one division, even
/// one as even as `4 / 2`. None where it overflows or divides by zero.
std::optional<value::rational::Rat> fraction_literal(const graph::Graph& graph, graph::NodeId node);

/// The rows of a List written as Lists of one length, at least one of each; none for any other
/// node.
std::optional<std::vector<std::vector<graph::NodeId>>> written_rows(const graph::Graph& graph,
                                                                    graph::NodeId node);

}  // namespace sorvel::kernel::kinds

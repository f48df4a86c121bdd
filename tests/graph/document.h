// A text taken through gathering and elaboration, for tests that read best as source.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "sorvel/graph/elaborate/elaborate.h"

namespace sorvel::graph {

struct Document {
  explicit Document(std::string_view source) {
    workspace::Workspace gathered = workspace::gather("test.sorv", source);
    elaborated = elaborate::elaborate(gathered, graph);
    for (const auto* diags : {&gathered.diags, &elaborated.diagnostics}) {
      for (const ast::Diag& diag : *diags) {
        messages.push_back(base::format("{}: {}", diag.line, diag.message));
      }
    }
  }

  NodeId node(std::string_view name) const {
    auto symbol = std::ranges::find(elaborated.symbols, name, &Symbol::name);
    return symbol == elaborated.symbols.end() ? NodeId(graph.size()) : symbol->node;
  }

  /// "?" for a binding without a kind.
  std::string kind_of(std::string_view name) const {
    const kind::Kind* kind = graph.kind(node(name));
    return kind ? kind->to_string() : "?";
  }

  Graph graph;
  elaborate::Elaborated elaborated;
  std::vector<std::string> messages;  ///< Every diagnostic, behind its line.
};

}  // namespace sorvel::graph

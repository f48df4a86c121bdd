// A text taken through gathering and elaboration, for tests that read best as source.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "sorvel/graph/elaborate/elaborate.h"

namespace sorvel::graph {

struct Document {
  /// `earlier` may hold other texts. Relative paths resolve against the folder of `path`.
  explicit Document(std::string_view source, std::string_view path = "test.sorv",
                    Graph earlier = {})
      : graph(std::move(earlier)) {
    workspace::Workspace gathered = workspace::gather(path, source);
    elaborated = elaborate::elaborate(gathered, graph);
    for (const auto* diags : {&gathered.diags, &elaborated.diagnostics}) {
      for (const ast::Diag& diag : *diags) {
        messages.push_back(base::format("{}: {}", diag.line, diag.message));
      }
    }
  }

  /// Throws, and so fails the test, when there is none of that name.
  const Symbol& symbol(std::string_view name) const {
    auto found = std::ranges::find(elaborated.symbols, name, &Symbol::name);
    if (found != elaborated.symbols.end()) return *found;
    throw std::out_of_range(base::format("no symbol `{}`: {}", name, base::join(messages, "; ")));
  }

  NodeId node(std::string_view name) const { return symbol(name).node; }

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

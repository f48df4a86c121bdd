// Tables of expressions and of faulty texts, and the printing of nodes that they compare.
#pragma once

#include <gmock/gmock.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "tests/support/elaboration.h"

namespace sorvel::graph {

/// The expression of a node or of a symbol, in prefix form: `(+ p (hold (cos 1.0)))`.
std::string show(const Document& doc, NodeId node);
inline std::string show(const Document& doc, std::string_view name) {
  return show(doc, doc.node(name));
}

struct Lowered {
  std::string_view expression;
  std::string_view expected;
};

/// After `prelude`, each expression elaborates without a fault to the very node of the expected
/// one.
void expect_same_nodes(std::string_view prelude, std::initializer_list<Lowered> cases);

/// After `prelude`, each expression elaborates without a fault to a node that shows as expected.
void expect_shown(std::string_view prelude, std::initializer_list<Lowered> cases);

struct Faulty {
  std::string_view text;
  std::string_view words;
};

/// Each text, after `prelude`, has exactly one fault, whose "line: message" holds the words.
void expect_one_fault(std::string_view prelude, std::initializer_list<Faulty> cases);

}  // namespace sorvel::graph

// What every part of the lowering from the concrete tree to the syntax tree shares: where in the
// document it stands, and how it refuses. Each operation gives its whole result or the first
// refusal it meets. None counts its depth, since the parser bounds the height of the tree.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sorvel/syntax/ast.h"
#include "sorvel/syntax/parser/nodes.h"

namespace sorvel::parser {

using namespace ast;

template <class T>
using Lowered = Result<T, Diag>;
using Refusal = std::unexpected<Diag>;

using Doc = std::optional<std::string>;
using Members = std::vector<TypeMember>;

struct Writes {
  std::vector<Local> locals;
  std::vector<NamedExpr> writes;
};

/// A pattern, and the fiber that a description at its head states.
struct DescribedPattern {
  Pattern pattern;
  std::optional<ProtoAst> fiber;
};

struct ReaderContext {
  /// `line` is the line on which an expression needs no `Expr::Line` mark.
  ReaderContext(const norlith::tree::LineTable& lines, std::size_t line)
      : lines(lines), line(line) {}

  Span span_of(Node node) const { return {origin + node.start(), origin + node.end()}; }
  std::size_t line_of(Node node) const { return lines.line_of(origin + node.start(), line); }

  template <class... Args>
  [[gnu::cold]] Refusal refuse(Node node, base::Template<Args...> text, const Args&... args) const {
    return Refusal(Diag{span_of(node), base::format<Args...>(text, args...), line_of(node)});
  }

  /// A refusal that has no span.
  template <class... Args>
  [[gnu::cold]] static Refusal refuse_line(std::size_t line, base::Template<Args...> text,
                                           const Args&... args) {
    return Refusal(Diag{std::nullopt, base::format<Args...>(text, args...), line});
  }

  const norlith::tree::LineTable& lines;
  std::size_t line;        ///< Of the expression or item around the one being lowered.
  std::size_t origin = 0;  ///< Where the text of the tree being lowered starts in the document.
  Written::Kept written;   ///< Of the expressions lowered so far.
};

inline std::string text_of(Node node, Field field) {
  return std::string(required(node, field).text());
}

}  // namespace sorvel::parser

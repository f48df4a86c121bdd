// What the language says about the names that it defines itself: the builtins, `pi`, the strategy
// keys and the standard library.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sum.h"
#include "sorvel/graph/view_table.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::api {

struct DocPartCases {
  struct Sig {
    std::string head;
    std::vector<std::string> config = {};
    std::string tail = {};  ///< What follows the configuration.

    std::string one_line() const;
    /// With a long configuration wrapped over several lines.
    std::string laid_out() const;
  };
  /// One line of prose.
  struct Line {
    std::string text;
  };
  /// A parameter or a strategy word, with what it means.
  struct Entry {
    std::string key;
    std::string text;
  };
};

struct DocPart : DocPartCases,
                 base::Sum<DocPartCases::Sig, DocPartCases::Line, DocPartCases::Entry> {
  using Sum::Sum;
};

/// One or more signatures, each followed by its prose and its entries.
Result<std::vector<DocPart>> describe_parts(std::string_view name);

/// The parts as text for a terminal.
Result<std::string> describe(std::string_view name);

DocPart::Sig pieces(const builtins::BuiltinSig& row);
inline std::string spelling(const builtins::BuiltinSig& row) { return pieces(row).laid_out(); }

/// The words for what a call of the row answers.
std::string result_words(const builtins::BuiltinSig& row);

/// `width = 1.5`
std::string slot(const builtins::Param& param);

/// `prefix`, the items of a configuration in aligned lines, its closing brace, and `tail`.
std::string wrapped(std::string_view prefix, std::span<const std::string> items,
                    std::string_view tail);

/// The source of a default made only of literals, names, lists, negations and calls.
std::optional<std::string> default_source(const ast::Expr& expr);

}  // namespace sorvel::api

namespace sorvel::language {

std::string describe_markdown(std::span<const api::DocPart> parts);

/// Markdown that shows `source` as code of the language.
std::string code_block(std::string_view source);

}  // namespace sorvel::language

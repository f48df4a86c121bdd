// Rewords the parser's diagnostics where the real fault is a bracket: one never closed, or one that
// closes nothing.
#pragma once

#include <vector>

#include "norlith/parse.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::parser {

/// One diagnostic for each of the parse's, in order, up to a triple-quoted literal that never
/// closes: that is one diagnostic for all the rest. `lines` is the table of its source.
std::vector<ast::Diag> sharpen(const norlith::parse::Parse& parse,
                               const norlith::tree::LineTable& lines);

/// The name that `text` begins with, its run of letters, digits and `_`; empty when there is none.
std::string_view leading_name(std::string_view text);

}  // namespace sorvel::parser

// Calls in their three shapes, and the expressions that open with a header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/syntax/parser/context.h"

namespace sorvel::parser {

struct Lower;

class CallReader {
 public:
  CallReader(Lower& lower, ReaderContext& context) : lower_(lower), context_(context) {}

  Lowered<ExprPointer> call(Node node);
  Lowered<ExprPointer> match(Node node);
  Lowered<ExprPointer> tap(Node node);
  Lowered<ExprPointer> comprehension(Node node);
  Lowered<ExprPointer> fold(Node node);

 private:
  Lowered<ExprPointer> variant_call(Node node, Node arguments);
  Lowered<ExprPointer> named_call(Node node);
  Lowered<ExprPointer> described_call(Node node, Node description);
  Lowered<MatchArm> match_arm(Node node);

  Lower& lower_;
  ReaderContext& context_;
};

}  // namespace sorvel::parser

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

  Lowered<ExprPtr> call(Node node);
  Lowered<ExprPtr> match(Node node);
  Lowered<ExprPtr> tap(Node node);
  Lowered<ExprPtr> comprehension(Node node);
  Lowered<ExprPtr> fold(Node node);

 private:
  Lowered<ExprPtr> variant_call(Node node, Node arguments);
  Lowered<ExprPtr> named_call(Node node);
  Lowered<ExprPtr> described_call(Node node, Node description);
  Lowered<MatchArm> match_arm(Node node);

  Lower& lower_;
  ReaderContext& context_;
};

}  // namespace sorvel::parser

// Patterns, and the binder lists of comprehensions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/syntax/parser/context.h"

namespace sorvel::parser {

struct Lower;

class PatternReader {
 public:
  PatternReader(Lower& lower, ReaderContext& context) : lower_(lower), context_(context) {}

  Lowered<Pattern> pattern(Node node);
  Lowered<std::vector<KeyedPattern>> keyed_patterns(Node node, Field key, std::string_view noun);
  /// For a local or a parameter, the two places where a description may head a pattern.
  Lowered<DescribedPattern> described_pattern(Node node);
  Lowered<std::vector<Pattern>> binders(Node node);

 private:
  Lowered<std::vector<Pattern>> sub_patterns(Node node);

  Lower& lower_;
  ReaderContext& context_;
};

}  // namespace sorvel::parser

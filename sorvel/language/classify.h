// Gives each run of the scanner its capture.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "sorvel/language/highlight.h"

namespace sorvel::highlight {

/// In bytes.
struct Span {
  std::size_t at;
  std::size_t len;
  Capture capture;
};

/// In order, with only white space between them.
std::vector<Span> spans(std::string_view text);

/// The capture of a word that is called.
Capture call(std::string_view word);

}  // namespace sorvel::highlight

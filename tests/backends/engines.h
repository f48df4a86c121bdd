// Runs a sketch on each back end, and tells the outcome in one form so that they can be compared.
//
// That form is the sentence of a failure, "guard false", or a list of numbers: the samples of the
// answer or of each written port, with "none" for an absent one. A field's box follows an "@".
#pragma once

#include <string>

#include "tests/backends/sketch.h"

namespace sorvel::kernel::lower {

std::string on_bytecode(const Sketch& sketch, spec::Width width);

/// A step that has a sizing function gets exactly the scratch that it asks for.
std::string in_c(const Sketch& sketch, spec::Width width);

/// A channel's box is not reported, and its length is `result_words`.
std::string on_device(const Sketch& sketch, std::size_t result_words);

}  // namespace sorvel::kernel::lower

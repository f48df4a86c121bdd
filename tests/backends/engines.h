// Runs a unit on each back end, and tells the outcome in one form so that they can be compared.
//
// That form is the sentence of a failure, "guard false", or a list of numbers: the samples of the
// answer or of each written port, with "none" for an absent one. A field's box follows an "@".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/backends/sketch.h"

namespace sorvel::kernel::lower {

/// An answer in that form, with a space at its end.
std::string shown(const value::ArrayData& answer);

/// Each takes an input for every slot of the unit.
std::string on_bytecode(const Unit& unit, const std::vector<PortInput>& inputs);

/// What a run of the unit on bytecode counts of its instructions (see `RunShare`).
std::uint64_t bytecode_instructions(const Unit& unit, const std::vector<PortInput>& inputs);

/// A step that has a sizing function gets exactly the scratch that it asks for.
std::string in_c(const Unit& unit, const std::vector<PortInput>& inputs);

/// A channel's box is not reported, and its length is `result_words`.
std::string on_device(const Unit& unit, const std::vector<PortInput>& inputs,
                      std::size_t result_words);

inline std::string on_bytecode(const Sketch& sketch, spec::Width width) {
  return on_bytecode(sketch.finish(spec::Target::Bytecode, width), sketch.inputs);
}

inline std::string in_c(const Sketch& sketch, spec::Width width) {
  return in_c(sketch.finish(spec::Target::C, width), sketch.inputs);
}

inline std::string on_device(const Sketch& sketch, std::size_t result_words) {
  return on_device(sketch.finish(spec::Target::Wgsl, spec::Width::F32), sketch.inputs,
                   result_words);
}

}  // namespace sorvel::kernel::lower

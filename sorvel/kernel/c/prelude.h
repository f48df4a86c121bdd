// What a C unit needs before its functions: includes, the state struct, and the helpers it calls.
#pragma once

#include <string>
#include <vector>

#include "sorvel/kernel/c/names.h"

namespace sorvel::kernel::c {

/// The optional parts of the prelude. The speller notes those that its text uses.
struct Helpers {
  bool scratch_members = false;  ///< The step takes its planes from the caller's region.
  bool take = false;
  bool give = false;
  bool alloc = false;
  bool int_alloc = false;
  bool min_max = false;
  bool ring = false;
  bool divide = false;
  bool truncate = false;
  bool ilog2 = false;
  bool floor = false;
  bool color = false;
  bool complex = false;
  std::vector<value::Leaf> absent_leaves;  ///< Of the planes of optional fields, each once.
};

std::string prelude(const lower::Unit& unit, const Names& names, const Helpers& helpers);

/// The array of one zero that is read in place of a plane of an absent field.
std::string absent_plane(const Names& names, value::Leaf leaf);

}  // namespace sorvel::kernel::c

// The words that a C unit is spelled with: its prefix, its carrier and the members of its state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::c {

/// The members of the state struct for one port. One that the port does not have is empty.
struct PortMembers {
  std::vector<std::string> leaves;  ///< The value, its components, or the pointers to its planes.
  std::string count;
  std::string start;
  std::string extent;
  std::vector<std::string> out_planes;
  std::string out_count;
  std::string tag;  ///< Only of a single value: an absent field has a null first plane.
  std::string out_tag;
};

struct Names {
  explicit Names(const lower::Unit& unit);

  /// `text` with `$u`, `$T`, `$W`, `$F` and `$L` replaced by the words below.
  std::string fill(std::string_view text) const;

  /// The type of a register of this carrier, or of the samples of a plane.
  std::string_view scalar_type(lower::Ty ty) const;

  /// The type of the samples of a port's plane.
  std::string_view plane_type(value::Leaf leaf) const;

  std::string prefix;            ///< `$u`: what every name of the unit begins with.
  std::string_view real;         ///< `$T`: "double" or "float".
  std::string_view width;        ///< `$W`: "f64" or "f32".
  std::string_view real_suffix;  ///< `$F` of a library function and `$L` of a literal: "" or "f".
  std::vector<PortMembers> members;  ///< For each port slot. No two are the same.
};

/// What follows the prefix in the names that a unit may define or use.
inline constexpr std::string_view unit_suffixes[] = {
    "_state",   "_step",    "_scratch", "_comps",    "_rank",     "_gone",    "_stop",
    "_ck",      "_arena",   "_a",       "_take",     "_give",     "_alloc",   "_ialloc",
    "_min",     "_max",     "_iadd",    "_isub",     "_imul",     "_ovf_add", "_ovf_sub",
    "_ovf_mul", "_idiv",    "_irem",    "_ftoi",     "_ilog2",    "_floor",   "_lin",
    "_cbrt",    "_unoklab", "_oklch",   "_absent_r", "_absent_i", "_absent_b"};

}  // namespace sorvel::kernel::c

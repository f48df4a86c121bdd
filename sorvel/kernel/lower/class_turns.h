// Finds the site loops that change one class of sites of a linear form of the site, the sites
// where the remainder of the form by a constant is one value, and read the field only at steps
// that move the form off that class: each site that such a turn writes anew then reads only sites
// that no turn writes anew, so the turns may write the field in the planes that they read. Has
// such a loop walk its class alone, and its kept sites read nothing that another share writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/site_loops.h"

namespace sorvel::kernel::lower {

/// The top-level definitions of a field's planes, as read and as written, by leaf.
struct FieldPlanes {
  std::vector<Stmt*> read;
  RegSet read_planes;
  RegSet written_planes;
  /// The plane as read of the leaf that each plane as written holds.
  std::unordered_map<Reg, Reg> read_of;
};

/// An Int expression of a box loop's coordinates: the sum of a multiple of each and a constant.
struct Linear {
  std::vector<std::int64_t> weights;  ///< By axis.
  std::int64_t constant = 0;
  friend bool operator==(const Linear&, const Linear&) = default;
};

/// The sites that a loop writes anew: those where the remainder from 0 of `form` by `modulus`
/// is `colour`, which are all of one class, or none where `colour` lies outside [0, modulus).
struct Turn {
  Linear form;
  std::int64_t modulus;
  Ex colour;
  friend bool operator==(const Turn&, const Turn&) = default;
};

/// What a loop of several that write the field does to its sites.
struct Turned {
  std::optional<Turn> turn;                      ///< Where it writes new values under a test.
  bool writes_anew = false;                      ///< It writes a new value under no such test.
  std::vector<std::vector<std::int64_t>> steps;  ///< Of its reads of the field off its site.
  std::unordered_map<Ex, Ex> at_site;            ///< Its reads at its own site, as at `site`.
  /// The tests of its choices by class, each with whether it takes the new value where it holds.
  std::vector<std::pair<Ex, bool>> tests;
  Ex site;  ///< The position of its site, from its coordinates, where it stores.

  /// Whether it changes any site.
  bool changes() const { return turn || writes_anew; }
};

/// What the loops at `at` in the body, every statement there that names the field's planes as
/// written, do to its sites, where they take turns of one class together: each is a box loop
/// that stores the field only at its site, keeping its old sample, writing a new value, or
/// choosing between the two by the one test of the site's class, and reads it only at steps from
/// its site; where one reads off its site, every loop that changes a site does so in the turn, and
/// every such step moves the form off its class. `settle` readies each loop's coordinates, as
/// `update_in_place` settles them, before the loop is read.
std::optional<std::vector<Turned>> turns_of(SiteLoops& loops, const std::vector<std::size_t>& at,
                                            const FieldPlanes& planes,
                                            base::FunctionRef<void(Stmt&)> settle);

/// Has a loop that `turns_of` found store at its site as its coordinates give it and read its own
/// site there, and, where every site that it changes lies in the class of its turn, walk that class
/// alone where each row holds a whole number of the form's steps.
void take_turn(SiteLoops& loops, stmt::MapBox& box, const Turned& turned,
               const FieldPlanes& planes);

/// Moves into the arm of each branch of a turn's body at `branches`, which stores the new value of
/// a leaf, the definitions that only that arm reads, joining the branches on one test first, and
/// makes what is left outside read the site's own sample where the site keeps it: a site that a
/// turn keeps then reads nothing off its site, whose neighbours another share may be writing.
void sink_into_stored_arms(SiteLoops& loops, Block& body, std::vector<std::size_t> branches,
                           const RegSet& read_planes);

}  // namespace sorvel::kernel::lower

// Holding what Maps and Lists hold to the statement of their contents, as `Map<Str, Real>` and
// `List<List<Real>>` state them, to every depth.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sorvel/graph/stated.h"

namespace sorvel::graph::fit {

/// One container entered on the way to a value: a member of a Map, or an item of a List.
struct Step {
  Container container;
  std::string member;
  std::size_t item = 0;
};

/// The containers entered from the stated value, outermost first.
using Path = std::vector<Step>;

/// The refusal of what stands at `path`, worded as `got`, which does not fit the innermost
/// statement for the reason `why`.
std::string refused_at(const Stated& stated, const Path& path, std::string_view got,
                       std::string_view why);

/// The refusal of what stands at `path`, worded as `got`, where a container is stated.
std::string misplaced_at(const Stated& stated, const Path& path, std::string_view got);

/// `value` with everything that its containers hold held to the statement, or the whole refusal,
/// which names the way to the first member or item that does not fit. A container whose contents
/// all fit as they stand is shared, not copied. A member that a file holds is told from what the
/// file says of it, and is held when it is first read, so that it is read no sooner than before.
Result<value::Value> held_contents(const Stated& stated, const value::Value& value);

}  // namespace sorvel::graph::fit

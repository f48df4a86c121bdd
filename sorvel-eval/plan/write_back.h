// The text that saves values of durable ports into their declarations, as `sorvel set` and the
// window's save write it: a text that reads back to the very values it was given, or none.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::plan {

/// `source`, the text of the document at `path`, with each value written into its port's
/// declaration; of two writes to one port the later holds. A literal alone reads a generic sum's
/// variant at the lowest width that holds its payload, so where a port states no fiber and its
/// value is held at another width, the head states it (`port d: Move<3> = …`).
///
/// Refused as a whole where a value has no literal, where it is of another kind than the text
/// gives a port that states no fiber, or where the saved text would read a port back as another
/// value or bring a fault that the text does not have. The sentence names `saver`, the verb that
/// changes nothing.
Result<std::string> written_back(std::string_view path, std::string_view source,
                                 std::span<const eval::PortWrite> writes, std::string_view saver);

}  // namespace sorvel_eval::plan

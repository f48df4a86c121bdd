// For a host that computes an element's channel itself: the checks that the builtin left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::builtins::elements {

/// `value` as a Color field of rank 1 with at least one site. `name` is the builtin and `what` its
/// parameter, for the refusal.
Result<ArrayRef> color_values(std::string_view name, std::string_view what, const Value& value);

/// The refusal of a channel that holds neither one value nor one for each position.
std::string channel_extent(std::string_view name, std::string_view what, std::size_t values,
                           std::size_t positions);

}  // namespace sorvel_eval::builtins::elements

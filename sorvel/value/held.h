// How much memory a value takes, for the size check of a List or a trajectory that will hold
// many like it.
#pragma once

#include <cstddef>

#include "sorvel/value/value.h"

namespace sorvel::value {

/// The memory that a value like `value` takes: its own word and its body, whoever else holds that,
/// and the body of each value inside that no other holds, with what the allocator keeps beside
/// each block. Where many values like one are to be made, each is counted so before any is kept.
std::size_t held_bytes(const Value& value);

}  // namespace sorvel::value

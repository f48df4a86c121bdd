// Random numeric documents: ports of every sort, bindings over them, and updates that write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test {

/// Opens the names of the bindings that heed no types. Only those may have diagnostics.
inline constexpr std::string_view untyped_prefix = "any";

/// The same seed gives the same text. Its values may well be refused.
std::string random_document(std::uint64_t seed);

}  // namespace test

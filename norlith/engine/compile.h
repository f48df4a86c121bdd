// Turns a grammar value into the engine's tables.
#pragma once

#include <span>
#include <string_view>

#include "norlith/engine/program.h"
#include "norlith/rule.h"

namespace norlith::parse {

Program compile(const rule::Grammar& grammar, std::span<const std::string_view> kinds,
                std::span<const std::string_view> fields);

}  // namespace norlith::parse

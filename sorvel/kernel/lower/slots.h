// What both drivers do before any node is lowered: they name the unit and describe its ports.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "sorvel/kernel/kinds/table.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

using PortKinds = std::map<std::string, kinds::KernelKind, std::less<>>;

/// The kind of each port that a cone reads.
PortKinds read_ports(const kinds::Kinds& kinds, const Cone& cone);

/// A unit without a body, with a slot for each of `ports` in the order of the symbols.
Unit empty_unit(std::string_view name, spec::Realization realization,
                std::span<const graph::Symbol> symbols, const PortKinds& ports,
                const kinds::Kinds& kinds);

}  // namespace sorvel::kernel::lower

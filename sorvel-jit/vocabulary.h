// The names that all of this library uses unqualified.
#pragma once

#include "base/result.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/value/value.h"

namespace sorvel_jit {

namespace lower = sorvel::kernel::lower;
namespace value = sorvel::value;

using lower::PortSlot;
using lower::Slot;
using sorvel::kernel::spec::Realization;
using sorvel::kernel::spec::Target;
using sorvel::kernel::spec::Width;
using value::ArrayData;
using value::IndexSpace;
using value::Plane;
using value::Sample;
using value::Value;

}  // namespace sorvel_jit

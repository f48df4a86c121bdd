// A small language that uses every form of rule.
#pragma once

#include "norlith/rule.h"

namespace norlith {

const rule::Grammar& calculator();

}  // namespace norlith

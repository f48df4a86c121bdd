// The names of the value model that all of this library uses unqualified.
#pragma once

#include "base/result.h"
#include "sorvel/value/value.h"

namespace sorvel_eval {

namespace num = sorvel::num;
namespace value = sorvel::value;

using value::ArrayData;
using value::ArrayRef;
using value::Coords;
using value::Elem;
using value::ElemKind;
using value::Leaf;
using value::Plane;
using value::PlaneKind;
using value::Planes;
using value::Sample;
using value::Shape;
using value::Value;

}  // namespace sorvel_eval

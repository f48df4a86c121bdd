// The names of values and of plane geometry that all of this library uses unqualified.
#pragma once

#include "platform/vector/geometry.h"
#include "sorvel/value/node_id.h"
#include "sorvel/value/value.h"

namespace vistrel_paint {

namespace value = sorvel::value;

using sorvel::graph::NodeId;
using value::ArrayData;
using value::ArrayRef;
using value::Frame;
using value::Rgba;  ///< A colour of the language: linear light.
using value::Value;

using platform::vector::Circle;
using platform::vector::Color;  ///< A colour as it is drawn: sRGB-encoded.
using platform::vector::Line;
using platform::vector::Path;
using platform::vector::Point;
using platform::vector::Rect;
using platform::vector::RoundedRect;

}  // namespace vistrel_paint

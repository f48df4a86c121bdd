// What a gesture asks of a port, before anything has been evaluated.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/sum.h"
#include "sorvel/value/control.h"
#include "vistrel-paint/vocabulary.h"

namespace vistrel_paint::gesture {

/// The values of the ports when a drag began; null for the current ones.
using Frozen = std::shared_ptr<const std::map<std::string, Value, std::less<>>>;

struct AskCases {
  /// Ready to be written.
  struct Value {
    value::Value value;
    bool operator==(const Value&) const = default;
  };
  /// A write that reads no gesture.
  struct Fixed {
    value::Write write;
    value::ControlKind kind;
    bool operator==(const Fixed&) const = default;
  };
  /// A write whose binder reads `payload`, which is `none` once a hover has left.
  struct Gesture {
    value::Write write;
    value::Value payload;
    Frozen frozen;
    value::ControlKind kind;
    bool operator==(const Gesture& other) const;
  };
};

struct Ask : AskCases, base::Sum<AskCases::Value, AskCases::Fixed, AskCases::Gesture> {
  using Sum::Sum;
  bool operator==(const Ask& other) const { return form == other.form; }
};

/// An ask, after the name of its port.
using PortAsk = std::pair<std::string, Ask>;
using Asks = std::vector<PortAsk>;

}  // namespace vistrel_paint::gesture

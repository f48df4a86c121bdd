// Controls: the writes to ports that a gesture on a view sets off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvel/value/node_id.h"
#include "sorvel/value/slot.h"
#include "sorvel/value/value.h"

namespace sorvel::value {

/// Each says what its gesture measures. Positions are fractions of the host's rectangle.
enum class ControlKind : std::uint8_t {
  Scrub,  ///< A drag: `at`, and `grab`, where the press took hold.
  Hover,  ///< Motion without a press: `at`, or `none` once the pointer has left.
  Tap,    ///< A press: `at`.
  Key,    ///< A key on the focused host, which measures nothing.
  Wheel,  ///< A scroll or a pinch: `at`, and `factor`.
};

/// The builtin's name: `scrub`, `hover`, `tap`, `key` or `wheel`.
std::string_view name(ControlKind kind);

/// The target of one write.
struct Written {
  /// The key of the setting that names the port, or the write's position in the braces, from "1".
  std::string param;
  std::string port;

  bool operator==(const Written&) const = default;
};

/// How to compute the value of one write.
struct Write {
  graph::NodeId node;
  /// The frames of the open slots of `node` when the view was built, by ascending slot.
  std::vector<std::pair<std::uint64_t, SlotFrame>> bound{};

  bool operator==(const Write&) const = default;
};

struct ControlVal {
  ControlKind kind = ControlKind::Scrub;
  std::vector<Written> ports{};  ///< Those that settings name, then those of the braces.
  std::vector<Value> state{};    ///< For a `key`, its name as one Str; otherwise empty.
  std::vector<Write> writes{};   ///< One for each write of the braces.
  std::optional<std::string> hint{};

  /// Each write of the braces with the name of its port.
  std::vector<std::pair<std::string, Write>> batch() const;

  bool operator==(const ControlVal&) const = default;
};

}  // namespace sorvel::value

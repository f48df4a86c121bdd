// What a compiled kernel is asked to be, and the rules that a back end applies to such a request
// before it builds anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "sorvel/value/elem.h"
#include "sorvel/value/target.h"
#include "sorvel/value/width.h"

namespace sorvel::kernel::spec {

/// Refuses a width that the target cannot compute at.
Result<> admits(Target target, Width width);

enum class Fidelity : std::uint8_t {
  Faithful,  ///< The answer may re-enter the graph.
  Display,   ///< The answer is only drawn.
};

struct Realization {
  Fidelity fidelity = Fidelity::Faithful;
  Width run = Width::F64;    ///< The width of the Real carrier.
  Width store = Width::F64;  ///< The width of the planes that the kernel stores.
  Target target = Target::C;

  /// The faithful realization that computes and stores at `width`.
  static Realization faithful(Target target, Width width) {
    return {Fidelity::Faithful, width, width, target};
  }

  /// Refuses a display-class realization of `subject`: "a hosted node" or "an update's batch".
  Result<> faithful_only(std::string_view subject) const;

  friend bool operator==(Realization, Realization) = default;
};

/// What the back end for `target` asks of a realization, in the order in which it refuses: that it
/// names this target, that it is faithful when there is a `faithful_subject`, and its run width.
Result<> accept(Realization realization, Target target,
                std::optional<std::string_view> faithful_subject = std::nullopt);

/// Refuses an answer that a host cannot hand to the evaluator: none, or one with a Bool leaf.
Result<> answer_leaves(const std::optional<value::Elem>& answer_fiber);

}  // namespace sorvel::kernel::spec

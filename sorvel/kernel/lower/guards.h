// The arms under which a unit reads each node, as conditions, and the checks that stand under them:
// a check fails only where the document reads what it guards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "sorvel/kernel/lower/arms.h"
#include "sorvel/kernel/lower/bindings.h"

namespace sorvel::kernel::lower {

class Guards {
 public:
  Guards(Builder& build, Emitter& emitter, const Bindings& bindings)
      : build_(build), emitter_(emitter), bindings_(bindings) {}

  ArmMap node_arms;  ///< Under which each node of the present level is read.
  ArmMap demands;    ///< Under which each node must not be `none`.
  Arms arms;         ///< Of the node that is being lowered.

  /// The arms as a condition, or none where they always hold. A literal that cannot be read here
  /// is left out, so the condition holds at least wherever the arms do.
  std::optional<Ex> arms_ex(const Arms& stated);
  /// Whether `arms_ex` holds exactly where the arms do.
  bool arms_whole(const Arms& stated) const;
  std::optional<Ex> guard() { return arms_ex(arms); }

  /// `value` where the guard holds, and `otherwise` elsewhere.
  Ex when_read(Ex value, Ex otherwise);

  /// These fail only where the guard holds. Without a text, the code's own sentence serves.
  void check(Ex condition, FailCode code, std::string text = {});
  /// Int arithmetic checked under the guard. Of two constants whose exact answer fits it is that
  /// answer and checks nothing, so that a bound such as `n - 1` stays a constant under any guard
  /// for the passes that read bounds and ranges.
  Ex ring(std::string name, RingOp op, Ex left, Ex right, std::string text = {});

  /// Fails where `node` is `none` and `under` holds. It places no check twice in one frame.
  void check_present(NodeId node, const Arms& under);

 private:
  Builder& build_;
  Emitter& emitter_;
  const Bindings& bindings_;
  std::map<std::pair<Ex, std::optional<Ex>>, FrameId> absence_checked_;  ///< Presence and guard.
};

}  // namespace sorvel::kernel::lower

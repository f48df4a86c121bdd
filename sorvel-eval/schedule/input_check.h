// Tells when an unpaced update would only repeat itself, by the values of its guard and its writes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::schedule {

/// Whether the input check compares the value as a plain scalar, which a repeat writes again.
bool is_plain(const Value& value);

/// Only plain scalars are compared. An update that once meets anything else is opaque, and always
/// fires from then on.
///
/// Computing the inputs here would cost a small compiled batch far more than its own work. So an
/// update that keeps changing is fired on trust, and its inputs are read off the ports afterwards.
/// That happens only while those ports hold its last inputs, when a repeat can change nothing.
class InputCheck {
 public:
  enum class Verdict : std::uint8_t {
    Changed,    ///< Fire.
    Unchanged,  ///< Sleep.
    Trusted,    ///< Fire, then call `repeated` after a commit, and `note_held` after a false guard.
  };

  InputCheck(const eval::Graph& graph, const sorvel::graph::AgentDef& agent);

  Verdict check(const eval::Graph& graph, eval::Evaluator& evaluator,
                const sorvel::graph::AgentDef& agent);

  /// Whether the batch that was fired on trust wrote the same as the one before.
  bool repeated(const eval::Evaluator& evaluator);
  /// After batches fired on trust that committed in a row, none writing the same as the one before.
  void ran(const eval::Evaluator& evaluator);
  void note_held(const eval::Graph& graph, eval::Evaluator& evaluator,
                 const sorvel::graph::AgentDef& agent);

  /// Call it when ports may have changed without a commit.
  void forget_generation() { own_commit_.reset(); }

  /// Whether it has met an input that is not a plain scalar, and so fires the update always.
  bool opaque() const { return opaque_; }

 private:
  /// Takes the ports' values as the last writes; answers whether they are those already noted.
  bool note_written(const eval::Evaluator& evaluator);
  bool reads_incomparable(const eval::Evaluator& evaluator);
  bool ports_hold_last(const eval::Evaluator& evaluator);
  Verdict compare(const eval::Graph& graph, eval::Evaluator& evaluator,
                  const sorvel::graph::AgentDef& agent);

  /// The ports that the inputs read site by site, and so would take their shape from.
  std::vector<eval::PortRef> shaping_ports_;
  std::vector<eval::PortRef> written_ports_;
  std::vector<Value> last_;                     ///< The writes, then the guard if any.
  std::vector<Value> next_;                     ///< Kept only for its room.
  std::optional<eval::Generation> own_commit_;  ///< What the last trusted batch left.
  std::uint32_t changes_in_a_row_ = 0;
  bool computed_ = false;
  bool opaque_ = false;
};

}  // namespace sorvel_eval::schedule

// What the evaluation of a node ends in: a value, a refusal, or a stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvel-eval/vocabulary.h"
#include "sorvel/value/node_id.h"

namespace sorvel_eval::eval {

using sorvel::graph::NodeId;

/// The message of an expression whose fault has been reported as a diagnostic.
inline constexpr std::string_view did_not_elaborate = "this expression did not elaborate";

/// The stated reason why a node has no value.
struct EvalError {
  /// A bound that ran out, and what the reader can do about it. The last two are static texts.
  struct Limit {
    std::string spent;
    std::string_view code;
    std::string_view remedy;  ///< A clause that follows the message after a dash.
  };

  std::optional<NodeId> at{};  ///< Where it arose.
  std::string message;
  std::optional<Limit> limit{};
  /// The step budget or a fold's cap ran out. The next commit forgets such a refusal.
  bool exhausted = false;
  /// The request descended too far. That depends on where it began, so this is never memoised.
  bool too_deep = false;

  /// What the user is shown: the message, and which limit to raise.
  std::string text() const;
};

/// Why an evaluation gave no value: it was refused, or it saw the stop flag. One word, whose
/// copies share the refusal.
class Halt {
 public:
  static Halt stopped() { return Halt(); }
  Halt(EvalError refusal);
  /// A refusal that is only its sentence, so that `TRY` and `base::fail` serve an `EvalResult`.
  Halt(std::string message);

  /// Null for a stop.
  const EvalError* refusal() const { return refusal_.get(); }
  bool is_stop() const { return !refusal_; }

  /// Whether this ends the whole request, and says nothing about the node that met it.
  bool abandons_request() const { return is_stop() || refusal_->too_deep; }

  /// The refusal's text, or for a stop "the walk was abandoned".
  std::string text() const;

 private:
  Halt() = default;

  value::Shared<EvalError> refusal_;
};

using EvalResult = Result<Value, Halt>;

/// Null for a value and for a stop.
inline const EvalError* refusal_of(const EvalResult& result) {
  return result ? nullptr : result.error().refusal();
}

inline bool is_stopped(const EvalResult& result) { return !result && result.error().is_stop(); }

inline bool is_exhausted(const EvalResult& result) {
  const EvalError* refusal = refusal_of(result);
  return refusal && refusal->exhausted;
}

/// Counts commits, from 0.
using Generation = std::uint64_t;

/// The remembered result of a closed node. It is never a stop.
struct Memo {
  EvalResult result;
  Generation changed = 0;   ///< When the result last became another.
  Generation verified = 0;  ///< When it was last known to hold; it is current in that generation.
  bool realized = false;    ///< A kernel gave it, so the entries of its operands say nothing of it.
};

}  // namespace sorvel_eval::eval

// What a call stands for in the evaluator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::builtins {
struct BuiltinEntry;
}

// A request holds what its calls resolve to, so this stands below it.
namespace sorvel_eval::eval {
class Request;
}

namespace sorvel_eval::eval::compute {

/// It borrows from the graph.
struct Callee {
  enum class Kind : std::uint8_t {
    Builtin,        ///< `builtin`.
    Refuse,         ///< The builtin whose refusal is the document's own sentence.
    Product,        ///< The constructor of the declared `fiber`.
    Affine,         ///< Likewise.
    Generic,        ///< The constructor of `generic`.
    StatedProduct,  ///< A product literal with these `components`.
    MemberRows,     ///< Some rows of a loaded member.
    BuiltMap,       ///< A Map literal whose entries come from walks.
  };

  Kind kind;
  const builtins::BuiltinEntry* builtin = nullptr;
  const Elem* fiber = nullptr;
  const sorvel::graph::Generic* generic = nullptr;
  std::vector<std::string> components{};
};

/// What `call` calls, with the declaration of a constructor's fiber.
Callee resolve(const Graph& graph, const sorvel::graph::Op::Call& call);

/// The colour operand of a call of `points`, when the host computes it and the evaluator must not.
std::optional<NodeId> owned_channel(const Evaluator& evaluator,
                                    const sorvel::graph::Op::Call& call);

/// Computes a call of a builtin or of a constructor.
EvalResult operate(Request& request, NodeId node, const sorvel::graph::Op::Call& call);

}  // namespace sorvel_eval::eval::compute

#include "sorvel-eval/eval/result.h"

namespace sorvel_eval::eval {

std::string EvalError::text() const {
  if (!limit) return message;
  return base::format("{} — {}", message, limit->remedy);
}

Halt::Halt(EvalError refusal) : refusal_(std::move(refusal)) {}

Halt::Halt(std::string message) : Halt(EvalError{.message = std::move(message)}) {}

std::string Halt::text() const { return refusal_ ? refusal_->text() : "the walk was abandoned"; }

}  // namespace sorvel_eval::eval

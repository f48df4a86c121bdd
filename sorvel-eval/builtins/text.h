// The builtins that write numbers as text, and work on text. Positions and widths count characters.
// Where a handler takes a run of strings, a Str gives a Str and a List of them a List.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::text {

Result<Value> fmt(const BuiltinCall& call);

/// As `fmt`, but text stands for itself.
Result<Value> str_of(const BuiltinCall& call);

Result<Value> join(const BuiltinCall& call);
Result<Value> split(const BuiltinCall& call);
Result<Value> slice(const BuiltinCall& call);
Result<Value> trim(const BuiltinCall& call);

/// `lpad` and `rpad`.
Result<Value> lpad(const BuiltinCall& call);

/// `contains`, `starts_with` and `ends_with`.
Result<Value> contains(const BuiltinCall& call);

/// Refuses, with exactly the sentence given.
Result<Value> refuse(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::text

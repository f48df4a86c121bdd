// Adapts the arguments of a builtin to its signature: chooses the overload, and converts each value
// to the form that its parameter's protocol promises the handler.
//
//     Real or Complex number   fractions become Reals, and a List of numbers a Real series
//     Int number               a List of Ints becomes an Int field
//     interval                 a List of two Reals, the smaller first
//     colour                   a Color field with at least one site, or a List that is no colours
//     series, array, samples   what reads as numbers becomes a Real series
#pragma once

#include <span>
#include <string_view>

#include "base/small_vector.h"
#include "sorvel-eval/vocabulary.h"
#include "sorvel/graph/view_table.h"

namespace sorvel_eval::builtins::law {

using sorvel::builtins::BuiltinSig;
using sorvel::builtins::Param;

/// A value for each parameter, and then for each option.
using Adapted = base::SmallVector<Value, 8>;

/// The overloads of a function or a figure element; none for a name without a signature.
std::span<const BuiltinSig> overloads(std::string_view name);

/// The arguments as the first of `rows` that takes them all. When none does, the refusal is that of
/// the first with as many slots.
Result<Adapted> adapt(std::span<const BuiltinSig> rows, std::span<const Value> arguments);

/// One value under one parameter of the builtin `name`. Absent passes unchanged.
Result<Value> adapt_slot(std::string_view name, const Param& param, const Value& value);

/// Whether `value` is a 2- or 3-vector of Reals, a rank-1 field of them, or a List of such.
bool vertices(const Value& value);

}  // namespace sorvel_eval::builtins::law

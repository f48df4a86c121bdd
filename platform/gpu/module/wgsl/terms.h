// The typing rules of expressions: each function makes a term from typed operands, or says why
// they do not fit. None of them looks up a name.
#pragma once

#include <string_view>
#include <vector>

#include "platform/gpu/module/wgsl/lexer.h"
#include "platform/gpu/module/wgsl/program.h"

namespace platform::gpu::wgsl {

Result<Term> number(Position at, std::string_view text);
Term truth(bool value);
Term value_of(const Variable& variable);

/// `term` as a `wanted`, which may differ from its type only by what is abstract in it.
Result<Term> coerce(Position at, Term term, const Type& wanted);
Result<Term> make_concrete(Position at, Term term);

Result<Term> address_of(Position at, Term term);
Result<Term> dereference(Position at, Term pointer);
Result<Term> member(Position at, Term whole, std::string_view name);
Result<Term> element(Position at, Term whole, Term index);

/// A value of `type`. With `infer`, as in `vec3(…)` and `array(…)`, the arguments decide the
/// scalar of a vector and the whole type of an array.
Result<Term> construct(Position at, Type type, bool infer, std::vector<Term> arguments);

/// The refusal of `arguments` by the operator, function or type `name`.
base::Failure mismatch(Position at, std::string_view name, const std::vector<Term>& arguments);

template <class... Terms>
std::vector<Term> operands(Terms... terms) {
  std::vector<Term> list;
  (list.push_back(std::move(terms)), ...);
  return list;
}

}  // namespace platform::gpu::wgsl

#include "platform/gpu/module/wgsl/terms.h"

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "platform/gpu/module/wgsl/operations.h"

namespace platform::gpu::wgsl {
namespace {

using Kind = Type::Kind;

Result<Term> convert_literal(Position at, Term literal, Scalar to) {
  if (is_float(to) && !is_float(literal.type.scalar)) {
    literal.real = static_cast<double>(literal.integer);
  }
  literal.type = Type::plain(to);
  // Halfway between the greatest f32 and 2¹²⁸; all that is below it rounds to a finite f32.
  constexpr double f32_limit = 0x1.ffffffp127;
  const bool fits = to == Scalar::I32   ? std::in_range<std::int32_t>(literal.integer)
                    : to == Scalar::U32 ? std::in_range<std::uint32_t>(literal.integer)
                    : to == Scalar::F32 ? std::abs(literal.real) < f32_limit
                                        : true;
  if (!fits) return fail_at(at, "this number is outside the range of `{}`", spell(literal.type));
  return literal;
}

/// Only literals, and constructions from them, are abstract.
Result<Term> convert_abstract(Position at, Term term, Scalar to) {
  if (term.kind == Term::Kind::Literal) return convert_literal(at, std::move(term), to);
  for (Term& operand : term.operands) operand = TRY(convert_abstract(at, std::move(operand), to));
  term.type = term.type.with_scalar(to);
  return term;
}

/// A pointer stands for its place before `.` and `[]`.
Result<Term> as_composite(Position at, Term term) {
  if (term.type.kind == Kind::Pointer) return dereference(at, std::move(term));
  return make_concrete(at, std::move(term));
}

Term part_of(Term whole, Term::Kind kind, Type type) {
  const std::optional<Term::Place> place = whole.place;
  return {kind, std::move(type), operands(std::move(whole)), place};
}

/// The components that `name` picks from a vector of `rows`; empty when it is no swizzle.
std::string swizzle(std::string_view name, std::uint32_t rows) {
  for (const std::string_view letters : {"xyzw", "rgba"}) {
    if (name.size() > 4 || name.find_first_not_of(letters.substr(0, rows)) != name.npos) continue;
    std::string components;
    for (const char letter : name) components += "xyzw"[letters.find(letter)];
    return components;
  }
  return {};
}

std::optional<Scalar> common_scalar(const std::vector<Term>& terms) {
  std::optional<Scalar> scalar = terms.empty() ? Scalar::AbstractInt : terms[0].type.scalar;
  for (const Term& term : terms) {
    if (scalar) scalar = unify(*scalar, term.type.scalar);
  }
  return scalar;
}

Result<Term> convert(Position at, Term term, const Type& to) {
  if (unify(term.type.scalar, to.scalar) == to.scalar) {
    Term same = TRY(coerce(at, std::move(term), to));
    same.place.reset();
    return same;
  }
  if (term.kind == Term::Kind::Literal && is_integer(term.type.scalar) && is_integer(to.scalar)) {
    if (Result<Term> folded = convert_literal(at, term, to.scalar)) return folded;
  }
  return operate(at, spell(Type::plain(to.scalar)), operands(std::move(term)));
}

/// The type that each of `arguments` must have to make up a `type`; empty when they cannot.
std::vector<Type> part_types(const Type& type, const std::vector<Term>& arguments) {
  std::vector<Type> parts;
  if (type.kind == Kind::Struct) {
    for (const Member& member : type.record->members) parts.push_back(member.type);
  } else if (type.kind == Kind::Array) {
    if (arguments.size() == type.count) parts.assign(type.count, *type.element);
  } else if (type.kind == Kind::Matrix) {
    const bool by_columns = arguments.size() == type.count;
    parts.assign(by_columns ? type.count : type.count * type.rows,
                 Type::plain(Scalar::F32, by_columns ? type.rows : 1));
  } else {
    std::uint32_t rows = 0;
    for (const Term& argument : arguments) {
      parts.push_back(Type::plain(type.scalar, argument.type.rows));
      rows += argument.type.rows;
    }
    if (rows != type.rows && rows != 1) parts.clear();
  }
  return parts;
}

}  // namespace

Result<Term> number(Position at, std::string_view text) {
  const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
  std::string_view digits = text.substr(hexadecimal ? 2 : 0);
  const bool fractional = digits.find_first_of(hexadecimal ? ".pP" : ".eE") != digits.npos;
  const bool f_is_digit = hexadecimal && digits.find_first_of("pP") == digits.npos;

  Scalar scalar = fractional ? Scalar::AbstractFloat : Scalar::AbstractInt;
  if (!fractional && digits.ends_with('i')) scalar = Scalar::I32;
  if (!fractional && digits.ends_with('u')) scalar = Scalar::U32;
  if (!f_is_digit && digits.ends_with('f')) scalar = Scalar::F32;
  if (!is_abstract(scalar)) digits.remove_suffix(1);

  Term literal{Term::Kind::Literal, Type::plain(scalar)};
  const char* end = digits.data() + digits.size();
  const auto format = hexadecimal ? std::chars_format::hex : std::chars_format::general;
  const std::from_chars_result read =
      is_float(scalar)
          ? std::from_chars(digits.data(), end, literal.real, format)
          : std::from_chars(digits.data(), end, literal.integer, hexadecimal ? 16 : 10);
  if (read.ec != std::errc() || read.ptr != end) return fail_at(at, "`{}` is not a number", text);
  return convert_literal(at, std::move(literal), scalar);
}

Term truth(bool value) {
  return {.kind = Term::Kind::Literal, .type = Type::plain(Scalar::Bool), .integer = value};
}

Term value_of(const Variable& variable) {
  return {.kind = Term::Kind::Variable, .type = variable.type, .variable = &variable};
}

Result<Term> coerce(Position at, Term term, const Type& wanted) {
  if (term.type == wanted) return term;
  if (unify(term.type.scalar, wanted.scalar) != wanted.scalar ||
      term.type.with_scalar(wanted.scalar) != wanted) {
    return fail_at(at, "expected `{}` and found `{}`", spell(wanted), spell(term.type));
  }
  return convert_abstract(at, std::move(term), wanted.scalar);
}

Result<Term> make_concrete(Position at, Term term) {
  const Scalar scalar = term.type.scalar;
  if (!is_abstract(scalar)) return term;
  return convert_abstract(at, std::move(term), concrete(scalar));
}

Result<Term> address_of(Position at, Term term) {
  if (!term.place || term.type.kind == Kind::Pointer) {
    return fail_at(at, "only a variable or a part of one has an address");
  }
  term.type = Type::pointer(std::move(term.type), term.place->space);
  return term;
}

Result<Term> dereference(Position at, Term pointer) {
  if (pointer.type.kind != Kind::Pointer) {
    return fail_at(at, "expected a pointer and found `{}`", spell(pointer.type));
  }
  if (!pointer.place) pointer.place = {pointer.type.space, true};
  pointer.type = Type(*pointer.type.element);
  return pointer;
}

Result<Term> member(Position at, Term whole, std::string_view name) {
  whole = TRY(as_composite(at, std::move(whole)));
  const Type type = whole.type;
  for (std::size_t i = 0; type.record && i < type.record->members.size(); ++i) {
    if (type.record->members[i].name != name) continue;
    Term result = part_of(std::move(whole), Term::Kind::Member, type.record->members[i].type);
    result.integer = static_cast<std::int64_t>(i);
    return result;
  }

  const std::string components = type.is_vector() ? swizzle(name, type.rows) : "";
  if (components.empty()) return fail_at(at, "`{}` has no member `{}`", spell(type), name);
  const auto rows = static_cast<std::uint32_t>(components.size());
  Term result = part_of(std::move(whole), Term::Kind::Swizzle, Type::plain(type.scalar, rows));
  result.components = components;
  if (rows > 1) result.place.reset();
  return result;
}

Result<Term> element(Position at, Term whole, Term index) {
  whole = TRY(as_composite(at, std::move(whole)));
  index = TRY(make_concrete(at, std::move(index)));
  const Type type = whole.type;
  const bool indexable = type.is_vector() || type.kind == Kind::Matrix || type.kind == Kind::Array;
  if (!indexable || !index.type.is_scalar() || !is_integer(index.type.scalar)) {
    return fail_at(at, "`{}` cannot be indexed by `{}`", spell(type), spell(index.type));
  }
  const Type part = type.kind == Kind::Array
                        ? *type.element
                        : Type::plain(type.scalar, type.is_vector() ? 1 : type.rows);
  Term result = part_of(std::move(whole), Term::Kind::Index, part);
  result.operands.push_back(std::move(index));
  return result;
}

Result<Term> construct(Position at, Type type, bool infer, std::vector<Term> arguments) {
  if (infer && type.kind != Kind::Matrix) {
    const bool is_array = type.kind == Kind::Array;
    const std::optional<Scalar> scalar = common_scalar(arguments);
    if (!scalar || (is_array && arguments.empty())) {
      return mismatch(at, is_array ? "array" : base::format("vec{}", type.rows), arguments);
    }
    if (is_array)
      type = Type::array(arguments[0].type, static_cast<std::uint32_t>(arguments.size()));
    type = type.with_scalar(*scalar);
  }
  if (!is_constructible(type)) return fail_at(at, "`{}` has no constructor", spell(type));

  if (arguments.size() == 1) {
    const Type& given = arguments[0].type;
    if (type.kind == Kind::Plain && given.with_scalar(type.scalar) == type) {
      return convert(at, std::move(arguments[0]), type);
    }
    if (type.kind == Kind::Matrix && given == type) return std::move(arguments[0]);
  }
  if (!arguments.empty()) {
    const std::vector<Type> parts = part_types(type, arguments);
    if (parts.size() != arguments.size()) return mismatch(at, spell(type), arguments);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      arguments[i] = TRY(coerce(at, std::move(arguments[i]), parts[i]));
    }
  }
  return Term{Term::Kind::Construct, std::move(type), std::move(arguments)};
}

base::Failure mismatch(Position at, std::string_view name, const std::vector<Term>& arguments) {
  return fail_at(at, "`{}` does not take ({})", name,
                 base::join(arguments, ", ", [](const Term& term) { return spell(term.type); }));
}

}  // namespace platform::gpu::wgsl

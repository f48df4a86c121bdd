#include "platform/gpu/module/wgsl/operations.h"

#include <algorithm>
#include <cmath>

#include "base/checked.h"
#include "platform/gpu/module/wgsl/builtins.h"
#include "platform/gpu/module/wgsl/terms.h"

namespace platform::gpu::wgsl {
namespace {

using Kind = Type::Kind;

bool is_arithmetic(std::string_view name) {
  return name.size() == 1 && std::string_view("+-*/%").contains(name[0]);
}

std::optional<std::int64_t> fold_integers(std::string_view op, std::int64_t a, std::int64_t b) {
  const bool divides = b != 0 && (b != -1 || a != INT64_MIN);
  const bool shifts = b >= 0 && b < 63;
  if (op == "+") return base::checked_add(a, b);
  if (op == "-") return base::checked_sub(a, b);
  if (op == "*") return base::checked_mul(a, b);
  if (op == "/" && divides) return a / b;
  if (op == "%" && divides) return a % b;
  if (op == "<<" && shifts) return base::checked_mul(a, std::int64_t{1} << b);
  if (op == ">>" && shifts) return a >> b;
  if (op == "&") return a & b;
  if (op == "|") return a | b;
  if (op == "^") return a ^ b;
  if (op == "min") return std::min(a, b);
  if (op == "max") return std::max(a, b);
  return std::nullopt;
}

/// A NaN for what is not folded.
double fold_reals(std::string_view op, double a, double b) {
  if (op == "+") return a + b;
  if (op == "-") return a - b;
  if (op == "*") return a * b;
  if (op == "/") return a / b;
  return op == "%" ? std::fmod(a, b) : NAN;
}

double real_of(const Term& literal) {
  return is_float(literal.type.scalar) ? literal.real : static_cast<double>(literal.integer);
}

/// Abstract numbers must be folded to stay abstract, and integers to serve as sizes and cases.
/// What has no exact answer is left to run time.
std::optional<Term> fold(std::string_view op, const std::vector<Term>& arguments) {
  const auto is_number = [](const Term& term) {
    return term.kind == Term::Kind::Literal && term.type.scalar != Scalar::Bool;
  };
  const bool negation = op == "-" && arguments.size() == 1;
  if (!negation && arguments.size() != 2) return std::nullopt;
  const Term& a = arguments.front();
  const Term& b = arguments.back();
  if (!is_number(a) || !is_number(b)) return std::nullopt;

  const bool shift = op == "<<" || op == ">>";
  if (shift && (is_float(b.type.scalar) || (!is_abstract(a.type.scalar) && b.integer > 31))) {
    return std::nullopt;
  }
  const std::optional<Scalar> scalar = shift ? a.type.scalar : unify(a.type.scalar, b.type.scalar);
  if (!scalar || (scalar == Scalar::F32 && !negation)) return std::nullopt;

  Term result{Term::Kind::Literal, Type::plain(*scalar)};
  if (is_float(*scalar)) {
    result.real = negation ? -a.real : fold_reals(op, real_of(a), real_of(b));
    if (!std::isfinite(result.real)) return std::nullopt;
    return result;
  }
  const std::optional<std::int64_t> value = fold_integers(op, negation ? 0 : a.integer, b.integer);
  if (!value || (scalar == Scalar::I32 && !std::in_range<std::int32_t>(*value)) ||
      (scalar == Scalar::U32 && !std::in_range<std::uint32_t>(*value))) {
    return std::nullopt;
  }
  result.integer = *value;
  return result;
}

/// The type of `a op b` when one of them is a matrix.
std::optional<Type> matrix_result(std::string_view op, const Type& a, const Type& b) {
  if (op == "+" || op == "-") return a == b ? std::optional(a) : std::nullopt;
  if (op != "*") return std::nullopt;
  if (a.is_scalar() || b.is_scalar()) return a.is_scalar() ? b : a;
  if (a.is_vector() && a.rows == b.rows) return Type::plain(Scalar::F32, b.count);
  if (a.kind != Kind::Matrix || a.count != b.rows) return std::nullopt;
  return b.kind == Kind::Matrix ? Type::matrix(b.count, a.rows) : Type::plain(Scalar::F32, a.rows);
}

Result<Term> matrix_arithmetic(Position at, std::string_view op, std::vector<Term> arguments) {
  const std::optional<Type> result = matrix_result(op, arguments[0].type, arguments[1].type);
  if (!result) return mismatch(at, op, arguments);
  for (Term& argument : arguments) {
    if (argument.type.kind == Kind::Matrix) continue;
    const Type wanted = Type::plain(Scalar::F32, argument.type.rows);
    argument = TRY(coerce(at, std::move(argument), wanted));
  }
  // GLSL spells these as it does for vectors.
  const auto binary =
      std::find_if(overloads().begin(), overloads().end(),
                   [&](const Overload& row) { return row.name == op && row.signature == "TT:T"; });
  return Term{.kind = Term::Kind::Operation,
              .type = *result,
              .operands = std::move(arguments),
              .overload = &*binary};
}

/// What the letters of a signature stand for in one call.
struct Instance {
  Scalar scalar;
  std::uint32_t rows;

  /// Void when `letter` has no type that suits `argument`.
  Type type_of(char letter, const Type& argument) const {
    const auto if_suits = [&](bool suits) { return suits ? argument : Type{}; };
    const Type* pointee = argument.kind == Kind::Pointer ? argument.element.get() : nullptr;
    switch (letter) {
      case 'T': return Type::plain(scalar, rows);
      case 'V': return rows > 1 ? Type::plain(scalar, rows) : Type{};
      case 'S': return Type::plain(scalar);
      case 'B': return Type::plain(Scalar::Bool, rows);
      case 'I': return Type::plain(Scalar::I32, rows);
      case 'U': return Type::plain(Scalar::U32, rows);
      case 'F': return Type::plain(Scalar::F32, rows);
      case 'b': return Type::plain(Scalar::Bool);
      case 'u': return Type::plain(Scalar::U32);
      case 'n': return Type::plain(argument.scalar == Scalar::U32 ? Scalar::U32 : Scalar::I32);
      case 'c': return Type::plain(Scalar::F32, 4);
      case 'e': return Type::plain(Scalar::U32, 2);
      case 'X': return if_suits(argument.kind == Kind::Texture);
      case 'M': return if_suits(argument.kind == Kind::Matrix);
      case 'W': return Type::matrix(argument.rows, argument.count);
      case 'A': return if_suits(pointee && pointee->kind == Kind::Atomic);
      case 'R': return if_suits(pointee && pointee->is_runtime_array());
      default: return Type::plain(scalar, static_cast<std::uint32_t>(letter - '0'));
    }
  }
};

char letter_of(Scalar scalar) {
  return scalar == Scalar::Bool ? 'b' : is_float(scalar) ? 'f' : scalar == Scalar::U32 ? 'u' : 'i';
}

std::optional<Instance> instantiate(const Overload& overload, const std::vector<Term>& arguments) {
  if (overload.signature.find(':') != arguments.size()) return std::nullopt;
  std::optional<Scalar> scalar;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Type& type = arguments[i].type;
    if (!std::string_view("TVS234MA").contains(overload.signature[i])) continue;
    const Scalar own = type.kind == Kind::Pointer ? type.element->scalar : type.scalar;
    scalar = unify(scalar.value_or(own), own);
    if (!scalar) return std::nullopt;
  }

  Instance instance{scalar.value_or(Scalar::I32), arguments.empty() ? 1 : arguments[0].type.rows};
  if (instance.scalar == Scalar::AbstractInt && !overload.scalars.contains('i')) {
    instance.scalar = overload.scalars.contains('u') ? Scalar::U32 : Scalar::F32;
  }
  instance.scalar = concrete(instance.scalar);
  if (!overload.scalars.contains(letter_of(instance.scalar))) return std::nullopt;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Type& given = arguments[i].type;
    const Type wanted = instance.type_of(overload.signature[i], given);
    if (wanted.kind == Kind::Void || unify(given.scalar, wanted.scalar) != wanted.scalar ||
        given.with_scalar(wanted.scalar) != wanted) {
      return std::nullopt;
    }
  }
  return instance;
}

Result<Term> apply(Position at, const Overload& overload, const Instance& instance,
                   std::vector<Term> arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Type wanted = instance.type_of(overload.signature[i], arguments[i].type);
    arguments[i] = TRY(coerce(at, std::move(arguments[i]), wanted));
  }
  const char last = overload.signature.back();
  const Type result = last == ':' ? Type{} : instance.type_of(last, arguments[0].type);
  return Term{.kind = Term::Kind::Operation,
              .type = result,
              .operands = std::move(arguments),
              .overload = &overload};
}

Result<Term> workgroup_uniform_load(Position at, Term pointer) {
  Term place = TRY(dereference(at, std::move(pointer)));
  if (place.place->space != Space::Workgroup || place.type.kind != Kind::Plain) {
    return fail_at(at, "`workgroupUniformLoad` takes a scalar or vector in workgroup memory");
  }
  Term loaded = TRY(operate(at, "barrier, then load", operands(std::move(place))));
  return operate(at, "load, then barrier", operands(std::move(loaded)));
}

/// Arithmetic between a vector and a scalar takes the scalar for each component.
void spread_scalar(Term& scalar, const Term& other) {
  if (!scalar.type.is_scalar() || !other.type.is_vector()) return;
  const Type spread = Type::plain(scalar.type.scalar, other.type.rows);
  scalar = {Term::Kind::Construct, spread, operands(std::move(scalar))};
}

}  // namespace

Result<Term> operate(Position at, std::string_view name, std::vector<Term> arguments) {
  if (std::optional<Term> folded = fold(name, arguments)) return *std::move(folded);
  if (name == "workgroupUniformLoad" && arguments.size() == 1) {
    return workgroup_uniform_load(at, std::move(arguments[0]));
  }
  if (is_arithmetic(name) && arguments.size() == 2) {
    if (arguments[0].type.kind == Kind::Matrix || arguments[1].type.kind == Kind::Matrix) {
      return matrix_arithmetic(at, name, std::move(arguments));
    }
    spread_scalar(arguments[0], arguments[1]);
    spread_scalar(arguments[1], arguments[0]);
  }

  bool known = false;
  for (const Overload& overload : overloads()) {
    if (overload.name != name) continue;
    known = true;
    if (const std::optional<Instance> instance = instantiate(overload, arguments)) {
      return apply(at, overload, *instance, std::move(arguments));
    }
  }
  return known ? mismatch(at, name, arguments) : fail_at(at, "there is no function `{}`", name);
}

}  // namespace platform::gpu::wgsl

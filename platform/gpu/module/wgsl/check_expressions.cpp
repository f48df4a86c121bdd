#include "platform/gpu/module/wgsl/checker.h"
#include "platform/gpu/module/wgsl/operations.h"
#include "platform/gpu/module/wgsl/terms.h"

namespace platform::gpu::wgsl {
namespace {

using Kind = Type::Kind;

/// A type name that WGSL declares.
struct Predeclared {
  Type type;
  /// False when the name leaves something to templates or to inference, as `vec3` does.
  bool complete;
};

std::optional<Predeclared> predeclared(std::string_view name) {
  for (const Scalar scalar : {Scalar::Bool, Scalar::I32, Scalar::U32, Scalar::F32}) {
    if (name == spell(Type::plain(scalar))) return Predeclared{Type::plain(scalar), true};
  }
  if (name == "array") return Predeclared{{Kind::Array}, false};
  if (name == "atomic") return Predeclared{{Kind::Atomic}, false};
  if (name == "ptr") return Predeclared{{Kind::Pointer}, false};
  if (name == "texture_2d") return Predeclared{{Kind::Texture}, false};

  const auto size_at = [&](std::size_t at) -> std::uint32_t {
    return at < name.size() && name[at] >= '2' && name[at] <= '4' ? name[at] - '0' : 0;
  };
  if (name.starts_with("vec") && size_at(3)) {
    const std::string_view suffix = name.substr(4);
    const Scalar scalar = suffix == "i" ? Scalar::I32 : suffix == "u" ? Scalar::U32 : Scalar::F32;
    if (scalar == Scalar::F32 && !suffix.empty() && suffix != "f") return std::nullopt;
    return Predeclared{Type::plain(scalar, size_at(3)), !suffix.empty()};
  }
  if (name.starts_with("mat") && size_at(3) && size_at(5) && name[4] == 'x' &&
      (name.size() == 6 || name.substr(6) == "f")) {
    return Predeclared{Type::matrix(size_at(3), size_at(5)), name.size() > 6};
  }
  return std::nullopt;
}

Result<Term> call_function(Position at, const Function& function, std::vector<Term> arguments) {
  if (arguments.size() != function.parameters.size()) return mismatch(at, function.name, arguments);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    arguments[i] = TRY(coerce(at, std::move(arguments[i]), function.parameters[i]->type));
  }
  return Term{.kind = Term::Kind::Call,
              .type = function.result,
              .operands = std::move(arguments),
              .function = &function};
}

Result<Term> bitcast(Position at, const Type& to, std::vector<Term> arguments) {
  if (to.kind != Kind::Plain || arguments.size() != 1) return mismatch(at, "bitcast", arguments);
  if (arguments[0].kind == Term::Kind::Literal && arguments[0].type.scalar == Scalar::AbstractInt &&
      arguments[0].integer > 0) {
    arguments[0] = TRY(coerce(at, std::move(arguments[0]), Type::plain(Scalar::U32)));
  }
  const std::string name = base::format("bitcast<{}>", spell(Type::plain(to.scalar)));
  return coerce(at, TRY(operate(at, name, std::move(arguments))), to);
}

}  // namespace

Result<Term> Checker::expression(const Expression& written) {
  std::vector<Term> parts;
  for (const Expression& operand : written.operands) parts.push_back(TRY(expression(operand)));
  const Position at = written.at;
  switch (written.kind) {
    case Expression::Kind::Number: return number(at, written.text);
    case Expression::Kind::Name: return name(written);
    case Expression::Kind::Call: return call(written, std::move(parts));
    case Expression::Kind::Index: return element(at, std::move(parts[0]), std::move(parts[1]));
    case Expression::Kind::Member: return member(at, std::move(parts[0]), written.text);
    case Expression::Kind::Unary:
      if (written.text == "&") return address_of(at, std::move(parts[0]));
      if (written.text == "*") return dereference(at, std::move(parts[0]));
      [[fallthrough]];
    case Expression::Kind::Binary: return operate(at, written.text, std::move(parts));
  }
  base::unreachable("an expression has a kind");
}

Result<Term> Checker::name(const Expression& written) {
  if (written.text == "true" || written.text == "false") return truth(written.text == "true");
  for (auto local = frame_.names.rbegin(); local != frame_.names.rend(); ++local) {
    if (local->first == written.text) return local->second;
  }
  const Term* term = std::get_if<Term>(TRY(global(written.at, written.text)));
  if (!term) return fail_at(written.at, "there is no value `{}`", written.text);
  return *term;
}

Result<Term> Checker::call(const Expression& written, std::vector<Term> arguments) {
  const Position at = written.at;
  const Meaning* declared = TRY(global(at, written.text));
  if (const auto* function = std::get_if<const Function*>(declared)) {
    return call_function(at, **function, std::move(arguments));
  }
  const std::optional<Predeclared> known = declared ? std::nullopt : predeclared(written.text);
  if (known && !known->complete && written.templates.empty()) {
    return construct(at, known->type, true, std::move(arguments));
  }
  if (declared || known) {
    const Type made = TRY(type(written));
    return construct(at, made, false, std::move(arguments));
  }
  if (written.text == "bitcast" && written.templates.size() == 1) {
    const Type to = TRY(type(written.templates[0]));
    return bitcast(at, to, std::move(arguments));
  }
  return operate(at, written.text, std::move(arguments));
}

Result<std::uint32_t> Checker::count(const Expression& written) {
  const Term term = TRY(expression(written));
  if (term.kind != Term::Kind::Literal || !is_integer(term.type.scalar) || term.integer < 0 ||
      term.integer > INT32_MAX) {
    return fail_at(written.at, "expected a constant count");
  }
  return static_cast<std::uint32_t>(term.integer);
}

Result<Type> Checker::type(const Expression& written) {
  const Meaning* declared = TRY(global(written.at, written.text));
  if (const Type* named = std::get_if<Type>(declared)) return *named;
  const std::optional<Predeclared> known = declared ? std::nullopt : predeclared(written.text);
  if (!known) return fail_at(written.at, "there is no type `{}`", written.text);
  if (known->complete) return known->type;
  return instantiate(written, known->type);
}

Result<Type> Checker::instantiate(const Expression& written, Type outline) {
  const std::vector<Expression>& templates = written.templates;
  const auto unfit = [&] {
    return fail_at(written.at, "`{}` is not supported with these arguments", written.text);
  };
  if (outline.kind == Kind::Pointer) {
    const std::string_view space = templates.size() == 2 ? templates[0].text : "";
    if (space != "function" && space != "private") return unfit();
    return Type::pointer(TRY(type(templates[1])),
                         space == "function" ? Space::Function : Space::Private);
  }

  if (templates.empty() || templates.size() > (outline.kind == Kind::Array ? 2 : 1)) return unfit();
  const Type inner = TRY(type(templates[0]));
  if (outline.kind == Kind::Array) {
    if (templates.size() == 1) return Type::array(inner, 0);
    const std::uint32_t elements = TRY(count(templates[1]));
    if (elements == 0) return unfit();
    return Type::array(inner, elements);
  }
  const bool fits = outline.kind == Kind::Atomic
                        ? is_integer(inner.scalar)
                        : outline.kind == Kind::Plain || is_float(inner.scalar);
  if (!inner.is_scalar() || !fits) return unfit();
  outline.scalar = inner.scalar;
  return outline;
}

}  // namespace platform::gpu::wgsl

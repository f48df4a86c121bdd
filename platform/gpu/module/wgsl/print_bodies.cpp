#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.h"
#include "base/text.h"
#include "platform/gpu/module/wgsl/builtins.h"
#include "platform/gpu/module/wgsl/printer.h"

namespace platform::gpu::wgsl {
namespace {

/// Of a literal that is no float.
std::string literal(const Term& term) {
  switch (term.type.scalar) {
    case Scalar::Bool: return term.integer != 0 ? "true" : "false";
    case Scalar::U32: return base::format("{}u", term.integer);
    case Scalar::I32:
      if (term.integer == INT32_MIN) return "(~0x7fffffff)";
      return term.integer < 0 ? base::format("({})", term.integer) : std::to_string(term.integer);
    default: base::unreachable("abstract numbers are made concrete where they are used");
  }
}

/// Whether `glsl` can take its arguments in place: it names each of them once, in order.
bool evaluates_in_order(std::string_view glsl, std::size_t arguments) {
  std::string named;
  for (std::size_t at = glsl.find('$'); at != glsl.npos; at = glsl.find('$', at + 1)) {
    if (glsl[at + 1] <= '9') named += glsl[at + 1];
  }
  return named == std::string_view("0123").substr(0, arguments);
}

}  // namespace

std::string Printer::term(const Term& term) {
  const auto arguments = [&] {
    return base::join(term.operands, ", ", [&](const Term& each) { return this->term(each); });
  };
  switch (term.kind) {
    case Term::Kind::Literal:
      return is_float(term.type.scalar) ? real(static_cast<float>(term.real)) : literal(term);
    case Term::Kind::Variable: return name(*term.variable);
    case Term::Kind::Member: return base::format("{}.m{}", arguments(), term.integer);
    case Term::Kind::Swizzle: return base::format("{}.{}", arguments(), term.components);
    case Term::Kind::Index: return element(term);
    case Term::Kind::Construct:
      if (term.operands.empty()) return zero(term.type);
      return base::format("{}({})", type(term.type), arguments());
    case Term::Kind::Operation: return operation(term);
    case Term::Kind::Call: return base::format("{}({})", name(*term.function), arguments());
  }
  base::unreachable("a term has a kind");
}

std::string Printer::real(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if (!unknown_zero_.empty()) return base::format("uintBitsToFloat({}u ^ {})", bits, unknown_zero_);
  // glslang reads a literal as a double, and loses what is too small for a normal float.
  if (std::fpclassify(value) == FP_SUBNORMAL) return base::format("uintBitsToFloat({}u)", bits);
  return base::format("({:.16e})", value);
}

std::string Printer::hidden(const std::string& value) {
  if (unknown_zero_.empty()) return value;
  return base::format("uintBitsToFloat(floatBitsToUint({}) ^ {})", value, unknown_zero_);
}

std::string Printer::zero(const Type& type) {
  const std::string name = this->type(type);
  if (type.kind == Type::Kind::Array) {
    const std::string body = base::format("{} a; for (int i = 0; i < {}; ++i) a[i] = {}; return a;",
                                          name, type.count, zero(*type.element));
    return helper(type, "", body) + "()";
  }
  // A matrix made of one scalar holds it only on its diagonal.
  if (type.kind == Type::Kind::Matrix) {
    const std::vector columns(type.count, zero(Type::plain(Scalar::F32, type.rows)));
    return base::format("{}({})", name, base::join(columns, ", "));
  }
  if (!type.record) return base::format("{}({})", name, is_float(type.scalar) ? real(0) : "0");
  const auto zero_member = [&](const Member& member) { return zero(member.type); };
  return base::format("{}({})", name, base::join(type.record->members, ", ", zero_member));
}

// The device itself keeps accesses inside a buffer, so a runtime-sized array needs no limit here.
std::string Printer::element(const Term& term) {
  const Type& whole = term.operands[0].type;
  const Term& index = term.operands[1];
  const std::uint32_t count = whole.is_vector() ? whole.rows : whole.count;
  const std::string base = this->term(term.operands[0]);
  if (count == 0) return base::format("{}[uint({})]", base, this->term(index));
  return base::format("{}[min(uint({}), {}u)]", base, this->term(index), count - 1);
}

std::string Printer::operation(const Term& term) {
  const Overload& overload = *term.overload;
  const Type first = term.operands.empty() ? Type{} : term.operands[0].type;
  const bool per_component = overload.form == Overload::Form::PerComponent && first.is_vector();
  std::vector<std::string> values;
  for (const Term& operand : term.operands) values.push_back(this->term(operand));
  // A float made of no float, as by a conversion, is a constant wherever its operands are.
  const auto is_real = [](const Term& each) { return is_float(each.type.scalar); };
  const bool is_made_real =
      is_real(term) && !term.operands.empty() && std::ranges::none_of(term.operands, is_real);
  if (overload.form != Overload::Form::Body && !per_component &&
      evaluates_in_order(overload.glsl, values.size())) {
    const std::string value = expand(overload.glsl, first, values);
    return is_made_real ? hidden(value) : value;
  }

  const auto parameter_names = [&](std::string_view suffix) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < values.size(); ++i)
      names.push_back(base::format("a{}{}", i, suffix));
    return names;
  };
  std::string body;
  if (per_component) {
    std::vector<std::string> components;
    for (std::uint32_t row = 0; row < first.rows; ++row) {
      components.push_back(expand(overload.glsl, Type::plain(first.scalar),
                                  parameter_names(base::format("[{}]", row))));
    }
    body = base::format("{}({})", type(term.type), base::join(components, ", "));
  } else {
    body = expand(overload.glsl, first, parameter_names(""));
  }
  if (overload.form != Overload::Form::Body) body = base::format("return {};", body);

  std::size_t number = 0;
  const std::string parameters = base::join(term.operands, ", ", [&](const Term& operand) {
    return base::format("{} a{}", type(operand.type), number++);
  });
  const std::string value =
      base::format("{}({})", helper(term.type, parameters, body), base::join(values, ", "));
  return is_made_real ? hidden(value) : value;
}

std::string Printer::expand(std::string_view glsl, const Type& first,
                            const std::vector<std::string>& values) {
  std::string text;
  for (std::size_t at = 0; at < glsl.size(); ++at) {
    if (glsl[at] == '@') {
      const std::size_t end = glsl.find('(', at);
      text += library(glsl.substr(at + 1, end - at - 1));
      at = end - 1;
      continue;
    }
    if (glsl[at] != '$') {
      text += glsl[at];
      continue;
    }
    switch (const char hole = glsl[++at]) {
      case 'T': text += type(first); break;
      case 'B': text += type(first.with_scalar(Scalar::Bool)); break;
      case 'I': text += type(first.with_scalar(Scalar::I32)); break;
      case 'U': text += type(first.with_scalar(Scalar::U32)); break;
      case 'F': text += type(first.with_scalar(Scalar::F32)); break;
      default: text += values[static_cast<std::size_t>(hole - '0')];
    }
  }
  return text;
}

std::string Printer::library(std::string_view name) {
  const LibraryFunction& function = find_library_function(name);
  if (names_.try_emplace(&function, name).second) declarations_ += expand(function.text, {}, {});
  return std::string(name);
}

std::string Printer::block(const Steps& steps) {
  std::string text = "{\n";
  for (const Step& each : steps) text += step(each);
  return text + "}\n";
}

std::string Printer::step(const Step& step) {
  const auto term_at = [&](std::size_t index) { return term(step.terms[index]); };
  switch (step.kind) {
    case Step::Kind::Declare:
      // A variable that already has its name was declared ahead of its loop.
      if (!names_.contains(step.terms[0].variable)) {
        return base::format("{} {} = {};\n", type(step.terms[0].type), term_at(0), term_at(1));
      }
      [[fallthrough]];
    case Step::Kind::Assign: return base::format("{} = {};\n", term_at(0), term_at(1));
    case Step::Kind::Evaluate:
      // Naming a resource does nothing, and GLSL cannot name every one as a value.
      return step.terms[0].kind == Term::Kind::Variable ? "" : term_at(0) + ";\n";
    case Step::Kind::Scope: return block(step.body);
    case Step::Kind::If:
      return base::format("if ({}) {}{}", term_at(0), block(step.body),
                          step.after.empty() ? "" : "else " + block(step.after));
    case Step::Kind::Loop: return loop(step);
    case Step::Kind::Switch: return base::format("switch ({}) {}", term_at(0), block(step.body));
    case Step::Kind::Case: return switch_case(step);
    case Step::Kind::Break: return "break;\n";
    case Step::Kind::Continue: return "continue;\n";
    case Step::Kind::Return:
      return base::format("return {};\n", step.terms.empty() ? "" : term_at(0));
    case Step::Kind::Discard: return "discarded = true;\n";
  }
  base::unreachable("a step has a kind");
}

// GLSL has no block that `continue` runs into, so that block opens every round but the first.
std::string Printer::loop(const Step& step) {
  if (step.after.empty()) return "for (;;) " + block(step.body);
  std::string text;
  for (const Step& inner : step.body) {
    if (inner.kind != Step::Kind::Declare) continue;
    base::append(text, "{} {};\n", type(inner.terms[0].type), term(inner.terms[0]));
  }
  return base::format("{0}for (bool {1} = false;; {1} = true) {{\nif ({1}) {2}{3}}}\n", text,
                      fresh_name("again"), block(step.after), block(step.body));
}

std::string Printer::switch_case(const Step& step) {
  std::string text;
  for (const Term& label : step.terms) base::append(text, "case {}: ", term(label));
  if (step.is_default) text += "default: ";
  return text + block(step.body) + "break;\n";
}

}  // namespace platform::gpu::wgsl

#include "platform/gpu/module/wgsl/printer.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/gpu/module/wgsl/builtins.h"
#include "platform/gpu/module/wgsl/translate.h"

namespace platform::gpu::wgsl {
namespace {

using Kind = Type::Kind;

std::string plain_type(Scalar scalar, std::uint32_t rows) {
  const std::string_view name = scalar == Scalar::Bool  ? "bool"
                                : scalar == Scalar::U32 ? "uint"
                                : is_float(scalar)      ? "float"
                                                        : "int";
  if (rows == 1) return std::string(name);
  return base::format("{}vec{}", is_float(scalar) ? "" : name.substr(0, 1), rows);
}

/// Of a literal that is no float.
std::string literal(const Term& term) {
  switch (term.type.scalar) {
    case Scalar::Bool: return term.integer != 0 ? "true" : "false";
    case Scalar::U32: return base::format("{}u", term.integer);
    case Scalar::I32:
      if (term.integer == INT32_MIN) return "(~0x7fffffff)";
      return term.integer < 0 ? base::format("({})", term.integer) : std::to_string(term.integer);
    case Scalar::AbstractInt:
    case Scalar::AbstractFloat:
    case Scalar::F32: break;
  }
  base::unreachable("abstract numbers are made concrete where they are used");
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

std::string print_glsl(const Function& entry, const Variable* driver_words, bool keeps_inf_nan) {
  return Printer().shader(entry, driver_words, keeps_inf_nan);
}

std::string Printer::shader(const Function& entry, const Variable* driver_words,
                            bool keeps_inf_nan) && {
  entry_ = &entry;
  declarations_ = "#version 450\n#extension GL_EXT_samplerless_texture_functions : require\n";
  if (keeps_inf_nan) {
    // The execution mode SignedZeroInfNanPreserve for 32 bits.
    declarations_ +=
        "#extension GL_EXT_spirv_intrinsics : require\n"
        "spirv_execution_mode(extensions = [\"SPV_KHR_float_controls\"], capabilities = [4466], "
        "4461, 32);\n";
  }
  if (entry.stage == Stage::Compute) {
    const auto [x, y, z] = entry.workgroup_size;
    base::append(declarations_,
                 "layout(local_size_x = {}, local_size_y = {}, local_size_z = {}) in;\n", x, y, z);
  }
  if (entry.stage == Stage::Fragment) declarations_ += "bool discarded = false;\n";
  const std::string words = driver_words ? name(*driver_words) : "";
  if (driver_words) {
    unknown_zero_ = fresh_name("zero");
    base::append(declarations_, "uint {};\n", unknown_zero_);
  }

  const std::string inputs = base::join(entry.parameters, ", ", [&](const Variable* parameter) {
    return stage_input(parameter->type, parameter->io);
  });
  std::string body = base::format("{}({});\n", name(entry), inputs);
  if (entry.result.kind != Kind::Void) {
    body = base::format("{} result = {}{}", type(entry.result), body,
                        stage_output(entry.result, entry.result_io, "result"));
  }
  if (entry.stage == Stage::Fragment) body += "if (discarded) discard;\n";
  if (driver_words) {
    // A last loop of two rounds or more, whose count the compiler cannot know.
    base::append(body,
                 "uint rounds = 0u;\nwhile (rounds < {0}[0] + 2u) ++rounds;\n"
                 "if (rounds < 2u) {0}[0] = 1u;\n",
                 words);
    // Ahead of every other use of the zero, private variables and workgroup memory included.
    prologue_.insert(0, base::format("{} = {}[1];\n", unknown_zero_, words));
  }
  if (uses_workgroup_memory_) prologue_ += "barrier();\n";
  return base::format("{}void main() {{\n{}{}}}\n", declarations_, prologue_, body);
}

std::string Printer::type(const Type& type) {
  switch (type.kind) {
    case Kind::Void: return "void";
    case Kind::Plain:
    case Kind::Atomic: return plain_type(type.scalar, type.rows);
    case Kind::Matrix: return base::format("mat{}x{}", type.count, type.rows);
    case Kind::Pointer: return this->type(*type.element);
    case Kind::Texture: return "texture2D";
    case Kind::Array: {
      // GLSL writes the outermost size first.
      std::string text = this->type(*type.element);
      const std::string size = type.count == 0 ? "[]" : base::format("[{}]", type.count);
      return text.insert(std::min(text.find('['), text.size()), size);
    }
    case Kind::Struct:
      if (!names_.contains(type.record)) {
        const std::string& name = names_[type.record] = fresh_name(type.record->name);
        base::append(declarations_, "struct {} {{ {}}};\n", name, members(*type.record));
      }
      return names_[type.record];
  }
  base::unreachable("a type has a kind");
}

std::string Printer::name(const Variable& variable) {
  const auto [entry, is_new] = names_.try_emplace(&variable);
  if (is_new) {
    entry->second = fresh_name(variable.name);
    if (variable.space != Space::Function) declare_global(variable, entry->second);
  }
  return entry->second;
}

std::string Printer::name(const Function& function) {
  const auto [entry, is_new] = names_.try_emplace(&function);
  if (is_new) {
    entry->second = fresh_name(function.name);
    // WGSL allows no alias of what is written through a pointer, so copying in and out is the same.
    const std::string parameters = base::join(function.parameters, ", ", [&](const Variable* each) {
      return base::format("{}{} {}", each->type.kind == Kind::Pointer ? "inout " : "",
                          type(each->type), name(*each));
    });
    base::append(declarations_, "{} {}({}) {}", type(function.result), entry->second, parameters,
                 block(function.body));
  }
  return entry->second;
}

std::string Printer::fresh_name(std::string_view hint) {
  std::string name = base::format("n{}_", ++name_count_);
  for (const char c : hint.substr(0, 40)) {
    if (base::utf8::is_ascii_letter(c) || base::utf8::is_ascii_digit(c)) name += c;
  }
  return name;
}

void Printer::declare_global(const Variable& variable, const std::string& name) {
  const Type& held = variable.type;
  if (variable.space == Space::Private) {
    base::append(declarations_, "{} {};\n", type(held), name);
    base::append(prologue_, "{} = {};\n", name, term(*variable.initial));
  } else if (variable.space == Space::Workgroup) {
    uses_workgroup_memory_ = true;
    base::append(declarations_, "shared {} {};\n", type(held), name);
    const bool is_array = held.kind == Kind::Array;
    const auto [x, y, z] = entry_->workgroup_size;
    base::append(prologue_,
                 "for (uint i = gl_LocalInvocationIndex; i < {}u; i += {}u) {}{} = {};\n",
                 is_array ? held.count : 1, x * y * z, name, is_array ? "[i]" : "",
                 zero(is_array ? *held.element : held));
  } else if (variable.space == Space::Handle) {
    base::append(declarations_, "layout(binding = {}) uniform texture2D {};\n", variable.binding,
                 name);
  } else {
    const bool uniform = variable.space == Space::Uniform;
    const std::string_view storage = variable.writable ? "coherent buffer" : "readonly buffer";
    // Only a block can end in an array without a size, so such a struct becomes the block itself.
    const bool open_ended = held.record && held.record->members.back().type.is_runtime_array();
    const std::string contents = open_ended
                                     ? base::format("{{ {}}} {}", members(*held.record), name)
                                     : base::format("{{ {} {}; }}", type(held), name);
    base::append(declarations_, "layout({}, binding = {}) {} {} {};\n",
                 uniform ? "std140" : "std430", variable.binding, uniform ? "uniform" : storage,
                 fresh_name("block"), contents);
  }
}

std::string Printer::members(const Struct& record) {
  std::string text;
  for (std::size_t i = 0; i < record.members.size(); ++i) {
    base::append(text, "{} m{}; ", type(record.members[i].type), i);
  }
  return text;
}

std::string Printer::helper(const Type& result, const std::string& parameters,
                            const std::string& body) {
  const std::string result_type = type(result);
  const auto [entry, is_new] = helpers_.try_emplace(result_type + parameters + body);
  if (is_new) {
    entry->second = fresh_name("helper");
    base::append(declarations_, "{} {}({}) {{ {} }}\n", result_type, entry->second, parameters,
                 body);
  }
  return entry->second;
}

std::string Printer::stage_input(const Type& type, const Io& io) {
  if (!type.record)
    return io.builtin ? std::string(io.builtin->input) : stage_variable(type, io, true);
  const std::string parts = base::join(type.record->members, ", ", [&](const Member& member) {
    return stage_input(member.type, member.io);
  });
  return base::format("{}({})", this->type(type), parts);
}

std::string Printer::stage_output(const Type& type, const Io& io, const std::string& value) {
  if (!type.record) {
    return base::format(
        "{} = {};\n",
        io.builtin ? std::string(io.builtin->output) : stage_variable(type, io, false), value);
  }
  std::string text;
  for (std::size_t i = 0; i < type.record->members.size(); ++i) {
    const Member& member = type.record->members[i];
    text += stage_output(member.type, member.io, base::format("{}.m{}", value, i));
  }
  return text;
}

std::string Printer::stage_variable(const Type& type, const Io& io, bool input) {
  std::string_view interpolation;
  if (input && io.interpolation == Io::Interpolation::Linear) interpolation = "noperspective ";
  if (input && (io.interpolation == Io::Interpolation::Flat || !is_float(type.scalar))) {
    interpolation = "flat ";
  }
  std::string name = fresh_name("stage");
  base::append(declarations_, "layout(location = {}) {}{} {} {};\n", *io.location, interpolation,
               input ? "in" : "out", this->type(type), name);
  return name;
}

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

#include "base/text.h"
#include "base/utf8.h"
#include "platform/gpu/module/wgsl/builtins.h"
#include "platform/gpu/module/wgsl/printer.h"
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

}  // namespace platform::gpu::wgsl

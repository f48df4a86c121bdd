#include <algorithm>

#include "base/depth.h"
#include "base/scope.h"
#include "platform/gpu/module/wgsl/builtins.h"
#include "platform/gpu/module/wgsl/checker.h"
#include "platform/gpu/module/wgsl/parser.h"
#include "platform/gpu/module/wgsl/terms.h"
#include "platform/gpu/module/wgsl/translate.h"

namespace platform::gpu::wgsl {
namespace {

base::Failure unsupported(const syntax::Expression& attribute) {
  return fail_at(attribute.at, "`@{}` is not supported here in this form", attribute.text);
}

/// Whether a parameter or result of an entry point says how it passes between stages.
bool is_connected(const Type& type, const Io& io, bool output) {
  if (!type.record) {
    return io.builtin ? !(output ? io.builtin->output : io.builtin->input).empty()
                      : io.location && type.kind == Type::Kind::Plain;
  }
  return std::all_of(type.record->members.begin(), type.record->members.end(),
                     [&](const Member& member) {
                       return !member.type.record && is_connected(member.type, member.io, output);
                     });
}

bool is_connected(const Function& entry) {
  const auto connected = [](const Variable* input) {
    return is_connected(input->type, input->io, false);
  };
  return std::all_of(entry.parameters.begin(), entry.parameters.end(), connected) &&
         (entry.result == Type{} || is_connected(entry.result, entry.result_io, true));
}

}  // namespace

Result<Program> analyze(std::string_view source) {
  return Checker().check(TRY(syntax::parse(source)));
}

Result<Program> Checker::check(const syntax::Module& module) && {
  for (const syntax::Declaration& declaration : module) {
    if (!globals_.emplace(declaration.named.name, Global{&declaration}).second) {
      return fail_at(declaration.named.at, "`{}` is declared twice", declaration.named.name);
    }
  }
  for (const syntax::Declaration& declaration : module) {
    TRY(global(declaration.named.at, declaration.named.name));
  }
  return std::move(program_);
}

Result<const Checker::Meaning*> Checker::global(Position at, std::string_view name) {
  const auto found = globals_.find(name);
  if (found == globals_.end()) return nullptr;
  Global& entry = found->second;
  if (!entry.meaning) {
    if (entry.started) return fail_at(at, "`{}` depends on itself", name);
    entry.started = true;
    const base::DepthGuard guard(global_depth_, base::nesting_limit);
    if (guard.exceeded()) return fail_at(at, "{}", guard.refusal("this chain of declarations"));
    const base::ScopedValue module_scope(frame_, {});
    entry.meaning = TRY(declaration(*entry.declaration));
  }
  return &*entry.meaning;
}

Result<Checker::Meaning> Checker::declaration(const syntax::Declaration& declaration) {
  using Kind = syntax::Declaration::Kind;
  const syntax::Named& named = declaration.named;
  switch (declaration.kind) {
    case Kind::Var: return TRY(global_variable(named));
    case Kind::Const: return TRY(initial_value(named, true));
    case Kind::Struct: return TRY(structure(declaration));
    case Kind::Function: return TRY(function(declaration));
    case Kind::Alias:
      if (!named.value) return fail_at(named.at, "the alias `{}` names no type", named.name);
      return TRY(type(*named.value));
  }
  base::unreachable("a declaration has a kind");
}

Result<Term> Checker::global_variable(const syntax::Named& named) {
  Term initial = TRY(make_concrete(named.at, TRY(initial_value(named, false))));
  Variable& variable = add_variable(named.name, initial.type);
  TRY(place_global(named, variable));
  if (variable.space == Space::Private) {
    variable.initial = std::move(initial);
  } else if (named.value) {
    return fail_at(named.at, "only a private variable can be given a first value");
  }
  const bool in_buffer = variable.space == Space::Uniform || variable.space == Space::Storage;
  if (in_buffer && !suits_buffer(variable.type, variable.space)) {
    return fail_at(named.at, "`{}` cannot be laid out in this buffer", spell(variable.type));
  }
  Term term = value_of(variable);
  term.place = {variable.space, variable.writable};
  return term;
}

Result<> Checker::place_global(const syntax::Named& named, Variable& variable) {
  constexpr std::pair<std::string_view, Space> spaces[] = {{"private", Space::Private},
                                                           {"workgroup", Space::Workgroup},
                                                           {"uniform", Space::Uniform},
                                                           {"storage", Space::Storage}};
  if (variable.type.kind == Type::Kind::Texture) variable.space = Space::Handle;
  for (const auto& [word, space] : spaces) {
    if (!named.templates.empty() && named.templates[0].text == word) variable.space = space;
  }
  if (variable.space == Space::Function) {
    return fail_at(named.at, "`{}` needs an address space", named.name);
  }
  if (!variable.is_resource()) return {};

  variable.writable =
      variable.space == Space::Storage && named.templates.back().text == "read_write";
  std::optional<std::uint32_t> binding;
  for (const Expression& attribute : named.attributes) {
    if (attribute.operands.size() != 1) return unsupported(attribute);
    const std::uint32_t value = TRY(count(attribute.operands[0]));
    if (attribute.text == "binding") {
      binding = value;
    } else if (attribute.text != "group" || value != 0) {
      return unsupported(attribute);
    }
  }
  if (!binding) return fail_at(named.at, "`{}` needs a `@binding`", named.name);
  variable.binding = *binding;
  for (const auto& other : program_.variables) {
    if (other.get() != &variable && other->is_resource() && other->binding == *binding) {
      return fail_at(named.at, "`{}` already has binding {}", other->name, *binding);
    }
  }
  return {};
}

Result<Type> Checker::structure(const syntax::Declaration& declaration) {
  Struct& record = *program_.structs.emplace_back(std::make_unique<Struct>());
  record.name = declaration.named.name;
  for (const syntax::Named& field : declaration.fields) {
    const Type member_type = TRY(type(*field.type));
    const Io member_io = TRY(io(field.attributes, member_type));
    record.members.push_back({std::string(field.name), member_type, member_io});
  }
  if (record.members.empty()) return fail_at(declaration.named.at, "a struct needs a member");
  return Type{.kind = Type::Kind::Struct, .record = &record};
}

Result<const Function*> Checker::function(const syntax::Declaration& declaration) {
  Function& result = *program_.functions.emplace_back(std::make_unique<Function>());
  const syntax::Named& named = declaration.named;
  result.name = named.name;
  TRY(function_attributes(named.attributes, result));
  if (named.type) result.result = TRY(type(*named.type));
  result.result_io = TRY(io(declaration.result_attributes, result.result));

  for (const syntax::Named& field : declaration.fields) {
    Variable& parameter = add_variable(field.name, TRY(type(*field.type)));
    parameter.io = TRY(io(field.attributes, parameter.type));
    result.parameters.push_back(&parameter);
    frame_.names.emplace_back(field.name, value_of(parameter));
  }
  if (result.stage && !is_connected(result)) {
    return fail_at(named.at,
                   "each input and output of `{}` needs a fitting `@builtin` or `@location`",
                   named.name);
  }
  frame_.function = &result;
  result.body = TRY(block(declaration.body));
  return &result;
}

Result<> Checker::function_attributes(const syntax::Attributes& attributes, Function& function) {
  for (const Expression& attribute : attributes) {
    if (attribute.text == "compute") {
      function.stage = Stage::Compute;
    } else if (attribute.text == "vertex") {
      function.stage = Stage::Vertex;
    } else if (attribute.text == "fragment") {
      function.stage = Stage::Fragment;
    } else if (attribute.text == "workgroup_size" && attribute.operands.size() <= 3) {
      for (std::size_t axis = 0; axis < attribute.operands.size(); ++axis) {
        function.workgroup_size[axis] = TRY(count(attribute.operands[axis]));
      }
    } else if (attribute.text != "must_use") {
      return unsupported(attribute);
    }
  }
  return {};
}

Result<Io> Checker::io(const syntax::Attributes& attributes, const Type& type) {
  Io result;
  for (const Expression& attribute : attributes) {
    if (attribute.operands.empty()) return unsupported(attribute);
    const std::string_view word = attribute.operands[0].text;
    if (attribute.text == "location") {
      result.location = TRY(count(attribute.operands[0]));
    } else if (attribute.text == "builtin" && (result.builtin = find_builtin_value(word))) {
      const Type wanted = Type::plain(result.builtin->scalar, result.builtin->rows);
      if (type != wanted) return fail_at(attribute.at, "`{}` is a `{}`", word, spell(wanted));
    } else if (attribute.text == "interpolate" && (word == "flat" || word == "linear")) {
      result.interpolation = word == "flat" ? Io::Interpolation::Flat : Io::Interpolation::Linear;
    } else if (attribute.text != "interpolate" || word != "perspective") {
      return unsupported(attribute);
    }
  }
  return result;
}

Result<Term> Checker::initial_value(const syntax::Named& named, bool required) {
  if (!named.value) {
    if (required || !named.type) return fail_at(named.at, "`{}` needs a value", named.name);
    return Term{Term::Kind::Construct, TRY(type(*named.type))};
  }
  Term value = TRY(expression(*named.value));
  if (!named.type) return value;
  const Type stated = TRY(type(*named.type));
  return coerce(named.value->at, std::move(value), stated);
}

Variable& Checker::add_variable(std::string_view name, Type type) {
  return *program_.variables.emplace_back(
      std::make_unique<Variable>(std::string(name), std::move(type)));
}

}  // namespace platform::gpu::wgsl

#include "platform/gpu/module/wgsl/checker.h"

#include <algorithm>

#include "base/depth.h"
#include "base/scope.h"
#include "platform/gpu/module/wgsl/builtins.h"
#include "platform/gpu/module/wgsl/operations.h"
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

Result<Steps> Checker::block(const syntax::Block& block) {
  const base::ScopeExit forget([this, outer = frame_.names.size()] { frame_.names.resize(outer); });
  Steps steps;
  for (const Statement& written : block) TRY(statement(written, steps));
  return steps;
}

Result<> Checker::statement(const Statement& written, Steps& steps) {
  using enum Statement::Kind;
  Step step;
  switch (written.kind) {
    case Var:
    case Let:
    case Const: return local(written, steps);
    case Assign: return assignment(written, steps);
    case Evaluate:
      step = {Step::Kind::Evaluate,
              operands(TRY(make_concrete(written.at, TRY(expression(written.values[0])))))};
      break;
    case Scope: step = {Step::Kind::Scope, {}, TRY(block(written.body))}; break;
    case If: step = TRY(if_step(written)); break;
    case Loop: step = TRY(loop_step(written)); break;
    case Switch: step = TRY(switch_step(written)); break;
    case Case: base::unreachable("a case stands in a switch");
    case Break:
      if (!frame_.may_break) return fail_at(written.at, "this `break` is in no loop or switch");
      step = {Step::Kind::Break};
      break;
    case Continue:
      if (!frame_.may_continue) return fail_at(written.at, "this `continue` is in no loop's body");
      step = {Step::Kind::Continue};
      break;
    case Return: step = TRY(return_step(written)); break;
    case Discard: step = {Step::Kind::Discard}; break;
  }
  steps.push_back(std::move(step));
  return {};
}

Result<> Checker::local(const Statement& written, Steps& steps) {
  const syntax::Named& named = written.named;
  const bool is_var = written.kind == Statement::Kind::Var;
  Term value = TRY(initial_value(named, !is_var));
  if (value.type.kind == Type::Kind::Pointer && !is_var) {
    pin(value, steps);
  } else if (!is_constructible(value.type)) {
    return fail_at(named.at, "`{}` cannot hold `{}`", named.name, spell(value.type));
  } else if (written.kind != Statement::Kind::Const) {
    value = declare(named.name, TRY(make_concrete(named.at, std::move(value))), steps);
    if (is_var) value.place = {Space::Function, true};
  }
  frame_.names.emplace_back(named.name, std::move(value));
  return {};
}

Result<> Checker::assignment(const Statement& written, Steps& steps) {
  Term target = TRY(expression(written.values[0]));
  if (!target.place || !target.place->writable || !is_constructible(target.type)) {
    return fail_at(written.at, "this cannot be assigned to");
  }
  Term value = TRY(expression(written.values[1]));
  if (!written.op.empty()) {
    pin(target, steps);
    value = TRY(operate(written.at, written.op, operands(target, std::move(value))));
  }
  value = TRY(coerce(written.values[1].at, std::move(value), target.type));
  steps.push_back({Step::Kind::Assign, operands(std::move(target), std::move(value))});
  return {};
}

Result<Step> Checker::if_step(const Statement& written) {
  const Expression& condition = written.values[0];
  Step step{Step::Kind::If};
  step.terms.push_back(
      TRY(coerce(condition.at, TRY(expression(condition)), Type::plain(Scalar::Bool))));
  step.body = TRY(block(written.body));
  step.after = TRY(block(written.after));
  return step;
}

Result<Step> Checker::loop_step(const Statement& written) {
  const std::size_t outer_names = frame_.names.size();
  const base::ScopedValue breaking(frame_.may_break, true);
  const base::ScopedValue continuing(frame_.may_continue, true);
  Step step{Step::Kind::Loop};
  for (const Statement& inner : written.body) TRY(statement(inner, step.body));
  frame_.may_continue = false;
  step.after = TRY(block(written.after));
  frame_.names.resize(outer_names);
  return step;
}

Result<Step> Checker::switch_step(const Statement& written) {
  const Term selector = TRY(make_concrete(written.at, TRY(expression(written.values[0]))));
  if (!selector.type.is_scalar() || !is_integer(selector.type.scalar)) {
    return fail_at(written.at, "a switch chooses by an integer, not by `{}`", spell(selector.type));
  }
  const base::ScopedValue breaking(frame_.may_break, true);
  Step step{Step::Kind::Switch, operands(selector)};
  for (const Statement& arm : written.body) {
    Step choice{Step::Kind::Case};
    for (const Expression& label : arm.values) {
      if (label.text == "default") {
        choice.is_default = true;
        continue;
      }
      choice.terms.push_back(TRY(coerce(label.at, TRY(expression(label)), selector.type)));
      if (choice.terms.back().kind != Term::Kind::Literal) {
        return fail_at(label.at, "a case must be a constant");
      }
    }
    choice.body = TRY(block(arm.body));
    step.body.push_back(std::move(choice));
  }
  return step;
}

Result<Step> Checker::return_step(const Statement& written) {
  const Type& result = frame_.function->result;
  if (written.values.empty()) {
    if (result != Type{}) return fail_at(written.at, "this must return `{}`", spell(result));
    return Step{Step::Kind::Return};
  }
  const Expression& value = written.values[0];
  return Step{Step::Kind::Return, operands(TRY(coerce(value.at, TRY(expression(value)), result)))};
}

Term Checker::declare(std::string_view name, Term value, Steps& steps) {
  const Term variable = value_of(add_variable(name, value.type));
  steps.push_back({Step::Kind::Declare, operands(variable, std::move(value))});
  return variable;
}

void Checker::pin(Term& place, Steps& steps) {
  if (place.operands.empty()) return;
  pin(place.operands[0], steps);
  if (place.kind == Term::Kind::Index && place.operands[1].kind != Term::Kind::Literal) {
    place.operands[1] = declare("index", std::move(place.operands[1]), steps);
  }
}

}  // namespace platform::gpu::wgsl

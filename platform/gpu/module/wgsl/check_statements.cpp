#include "base/scope.h"
#include "platform/gpu/module/wgsl/checker.h"
#include "platform/gpu/module/wgsl/operations.h"
#include "platform/gpu/module/wgsl/terms.h"

namespace platform::gpu::wgsl {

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

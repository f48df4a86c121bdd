#include "sorvel/graph/scope/overloads.h"

#include <algorithm>
#include <vector>

#include "sorvel/graph/wording.h"

namespace sorvel::graph::scope {
namespace {

using ast::Expr;

bool fits(std::span<const ast::ParamAst> params, std::size_t arguments, bool payload) {
  if (params.size() < arguments + payload || (payload && !takes_payload(params))) return false;
  return std::all_of(params.begin() + arguments, params.end(),
                     [](const ast::ParamAst& param) { return param.default_ != nullptr; });
}

const Expr& without_signs(const Expr& expr) {
  for (const Expr* rest = &expr;;) {
    if (const auto* plus = rest->as<Expr::UnaryPlus>()) {
      rest = plus->operand.get();
    } else if (const auto* minus = rest->as<Expr::UnaryMinus>()) {
      rest = minus->operand.get();
    } else {
      return *rest;
    }
  }
}

/// Empty for anything but a literal.
std::string_view literal_words(const Expr& expr) {
  if (expr.is<Expr::Int>()) return "an Int";
  if (expr.is<Expr::Real>()) return "a Real";
  if (expr.is<Expr::Boolean>()) return "a Bool";
  if (expr.is<Expr::String>()) return "a Str";
  return expr.is<Expr::None>() ? "`none`" : "";
}

}  // namespace

std::span<const ast::ParamAst> params_of(const ast::Item& function) {
  return std::get<ast::ItemKind::Function>(function.kind.form).params;
}

bool takes_payload(std::span<const ast::ParamAst> params) {
  return !params.empty() && params.back().default_ && params.back().default_->is<Expr::List>();
}

Result<const ast::Item*> select_overload(Definitions functions, std::size_t arguments,
                                         bool payload) {
  if (functions.size() == 1) return functions.front();

  const ast::Item* best = nullptr;
  for (const ast::Item* function : functions) {
    if (!fits(params_of(*function), arguments, payload)) continue;
    if (!best || params_of(*function).size() < params_of(*best).size()) best = function;
  }
  if (best) return best;

  std::vector<std::size_t> arities;
  for (const ast::Item* function : functions) arities.push_back(params_of(*function).size());
  std::sort(arities.begin(), arities.end());
  std::string accepted =
      base::join(arities, " or ", [](std::size_t n) { return std::to_string(n); });
  return base::Failure(
      wrong_argument_count(functions.front()->name, accepted, arguments + payload));
}

const ast::Item* function_of_arity(Definitions functions, std::size_t parameters) {
  for (const ast::Item* item : functions) {
    const auto* function = item->kind.as<ast::ItemKind::Function>();
    if (function && function->params.size() == parameters) return item;
  }
  return nullptr;
}

Result<> check_builtin(const kernel::table::FnSig& signature,
                       std::span<const ast::ExprPointer> arguments) {
  using kernel::table::SlotKind;
  if (!signature.accepts(arguments.size())) {
    return base::Failure(
        wrong_argument_count(signature.name, signature.arities(), arguments.size()));
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const kernel::table::Slot& slot = signature.slot(arguments.size(), i);
    const Expr& argument = without_signs(*arguments[i]);
    std::string_view got = literal_words(argument);
    if (got.empty() || slot.kind == SlotKind::Any) continue;

    bool numeric = slot.kind == SlotKind::Numeric;
    if (numeric ? argument.is<Expr::Int>() || argument.is<Expr::Real>()
                : argument.is<Expr::String>())
      continue;
    return base::fail("`{}`: expected {} argument for `{}`, got {}", signature.name,
                      numeric ? "a numeric" : "a text", slot.name, got);
  }
  return {};
}

std::string wrong_argument_count(std::string_view name, std::string_view accepted,
                                 std::size_t filled) {
  return base::format("`{}` takes {} — this call fills {}", name, counted(accepted, "argument"),
                      filled);
}

}  // namespace sorvel::graph::scope

// Resolves the names of a module and types its declarations and statements.
#pragma once

#include <map>
#include <variant>

#include "platform/gpu/module/wgsl/program.h"
#include "platform/gpu/module/wgsl/syntax.h"

namespace platform::gpu::wgsl {

class Checker {
 public:
  Result<Program> check(const syntax::Module& module) &&;

 private:
  using Expression = syntax::Expression;
  using Statement = syntax::Statement;

  /// A name of a value stands for a term, which is copied to each use.
  using Meaning = std::variant<Term, Type, const Function*>;

  /// Declarations may come in any order, so each is checked when it is first needed.
  struct Global {
    const syntax::Declaration* declaration;
    bool started = false;
    std::optional<Meaning> meaning;
  };

  /// What is known inside the function being checked.
  struct Frame {
    const Function* function = nullptr;
    /// The innermost name is last.
    std::vector<std::pair<std::string_view, Term>> names;
    bool may_break = false;
    bool may_continue = false;
  };

  // Declarations, each checked when it is first named.

  /// Null for a name that the module does not declare.
  Result<const Meaning*> global(Position at, std::string_view name);
  Result<Meaning> declaration(const syntax::Declaration& declaration);
  Result<Term> global_variable(const syntax::Named& named);
  Result<> place_global(const syntax::Named& named, Variable& variable);
  Result<Type> structure(const syntax::Declaration& declaration);
  Result<const Function*> function(const syntax::Declaration& declaration);
  Result<> function_attributes(const syntax::Attributes& attributes, Function& function);
  Result<Io> io(const syntax::Attributes& attributes, const Type& type);
  /// The value of a declaration in its stated type; zero where a `var` states none.
  Result<Term> initial_value(const syntax::Named& named, bool required);
  Variable& add_variable(std::string_view name, Type type);

  // Expressions and the types that they write.

  Result<Term> expression(const Expression& written);
  Result<Term> name(const Expression& written);
  Result<Term> call(const Expression& written, std::vector<Term> arguments);
  Result<std::uint32_t> count(const Expression& written);
  Result<Type> type(const Expression& written);
  /// `outline` has the kind and the shape that the name gives; the templates fill it in.
  Result<Type> instantiate(const Expression& written, Type outline);

  // Statements.

  Result<Steps> block(const syntax::Block& block);
  Result<> statement(const Statement& written, Steps& steps);
  Result<> local(const Statement& written, Steps& steps);
  Result<> assignment(const Statement& written, Steps& steps);
  Result<Step> if_step(const Statement& written);
  Result<Step> loop_step(const Statement& written);
  Result<Step> switch_step(const Statement& written);
  Result<Step> return_step(const Statement& written);
  /// Adds the step that keeps `value` in a new variable, and answers that variable.
  Term declare(std::string_view name, Term value, Steps& steps);
  /// Evaluates the indices of `place` now, so that its copies all name the same memory.
  void pin(Term& place, Steps& steps);

  Program program_;
  std::map<std::string_view, Global> globals_;
  std::size_t global_depth_ = 0;
  Frame frame_;
};

}  // namespace platform::gpu::wgsl

#include "sorvel-cli/verbs/eval.h"

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-cli/answer.h"
#include "sorvel-cli/doc/messages.h"
#include "sorvel/present/trace.h"

namespace sorvel_cli::verbs {

bool eval(const EvalArgs& args) {
  if (!base::utf8::is_valid(args.expression)) {
    doc::fail("the expression is not valid UTF-8");
    return false;
  }
  const std::string binding = "_c";
  std::string_view expression = base::trim(args.expression);
  doc::Doc doc =
      doc::Doc::elaborate("<command line>", "-", base::format("{} = {}\n", binding, expression));
  // Quoted as it was typed: the binding is the program's own.
  for (const sorvel::ast::Diag& diag : doc.diags) doc::report(doc.label, expression, diag);
  if (!doc.diags.empty()) return false;

  answer::Evaluator evaluator;
  if (!doc::seed(doc, evaluator)) return false;
  return sorvel::trace::span("answer", [&] {
    return answer::print(doc, evaluator, {answer::Which::Named, {binding}}, args.output);
  });
}

}  // namespace sorvel_cli::verbs

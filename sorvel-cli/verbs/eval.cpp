#include "sorvel-cli/verbs/eval.h"

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-cli/answer.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel/present/trace.h"

namespace sorvel_cli::verbs {

bool eval(const EvalArgs& args) {
  if (!base::utf8::is_valid(args.expression)) {
    streams::fail("the expression is not valid UTF-8");
    return false;
  }
  const std::string binding = "_c";
  std::string_view expression = base::trim(args.expression);
  document::Document document = document::Document::elaborate(
      "<command line>", "-", base::format("{} = {}\n", binding, expression));
  // Quoted as it was typed: the binding is the program's own.
  streams::report(document.label, expression, document.diags);
  if (!document.diags.empty()) return false;

  answer::Evaluator evaluator;
  if (!document::seed(document, evaluator)) return false;
  return sorvel::trace::span("answer", [&] {
    return answer::print(document, evaluator, {answer::Which::Named, {binding}}, args.output);
  });
}

}  // namespace sorvel_cli::verbs

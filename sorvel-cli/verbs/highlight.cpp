#include "sorvel-cli/verbs/highlight.h"

#include "sorvel-cli/doc/doc.h"
#include "sorvel-cli/doc/messages.h"
#include "sorvel/language/highlight.h"

namespace sorvel_cli::verbs {

bool highlight(const HighlightArgs& args) {
  Result<std::string> text = doc::source(args.path);
  if (!text) return doc::failed(text.error());
  doc::print(args.json ? sorvel::highlight::json(*text) : sorvel::highlight::html(*text));
  return true;
}

}  // namespace sorvel_cli::verbs

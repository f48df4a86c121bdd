#include "sorvel-cli/verbs/highlight.h"

#include "sorvel-cli/document/document.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel/language/highlight.h"

namespace sorvel_cli::verbs {

bool highlight(const HighlightArgs& args) {
  Result<std::string> text = document::source(args.path);
  if (!text) return streams::failed(text.error());
  streams::print(args.json ? sorvel::highlight::json(*text) : sorvel::highlight::html(*text));
  return true;
}

}  // namespace sorvel_cli::verbs

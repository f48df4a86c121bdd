#include "sorvel-cli/verbs/describe.h"

#include <map>

#include "base/text.h"
#include "sorvel-cli/document/document.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel/language/api.h"
#include "sorvel/language/api_dump.h"
#include "sorvel/syntax/parser.h"

namespace sorvel_cli::verbs {
namespace {

namespace pretty = sorvel::pretty;

void add_prose(pretty::Doc& out, std::string_view indent, const std::optional<std::string>& prose) {
  if (!prose) return;
  for (std::string_view line : base::lines(base::trim_end(*prose))) {
    out.push(
        pretty::Line::of(pretty::Face::Plain, base::trim_end(std::string(indent).append(line))));
  }
}

/// The document's doc string, then the first line and the doc string of each item.
pretty::Doc summary(const sorvel::ast::Document& document, std::string_view source) {
  std::map<std::size_t, std::optional<std::string>> prose_by_line;
  auto gather = [&](const auto& items) {
    for (const auto& item : items) prose_by_line.try_emplace(item.line, item.doc);
  };
  gather(document.items);
  gather(document.modules);
  gather(document.agents);

  std::vector<std::string_view> lines = base::lines(source);
  pretty::Doc out;
  add_prose(out, "", document.doc);
  bool after_prose = document.doc.has_value();
  for (const auto& [line, prose] : prose_by_line) {
    if (after_prose || (prose && !out.lines.empty())) out.push({});
    out.push(sorvel::term::source(base::trim(lines[line - 1])));
    add_prose(out, "    ", prose);
    after_prose = prose.has_value();
  }
  return out;
}

bool describe_document(const std::string& path) {
  Result<std::string> source = document::source(path);
  if (!source) return streams::failed(source.error());
  sorvel::ast::Document document = sorvel::parser::parse_document(*source);
  streams::report(path, *source, document.diags);
  if (!document.diags.empty()) return false;
  streams::print(summary(document, *source));
  return true;
}

}  // namespace

bool describe(const DescribeArgs& args) {
  if (args.subject.ends_with(".sorv")) return describe_document(args.subject);
  Result<std::string> text = args.json ? sorvel::api::dump() : sorvel::api::describe(args.subject);
  if (!text) return streams::failed(text.error());
  streams::print(*text);
  return true;
}

}  // namespace sorvel_cli::verbs

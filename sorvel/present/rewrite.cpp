// Saves values into the text of a document, in place of the initial values of its ports.
#include <algorithm>
#include <map>

#include "base/text.h"
#include "sorvel/present/literal.h"
#include "sorvel/syntax/concrete.h"
#include "sorvel/syntax/parser.h"

namespace sorvel::literal {
namespace {

using norlith::tree::Node;

/// The port declaration whose keyword stands in `line`, a view into the tree's own source.
std::optional<Node> declaration_in(Node node, std::string_view line) {
  std::size_t from = line.data() - node.source().data();
  std::size_t to = from + line.size();
  if (node.end() <= from || node.start() >= to) return std::nullopt;
  if (node.is("port_declaration") && node.child("kind")->start() >= from) {
    // The node may open with a comment on this line, and its keyword come later.
    if (node.child("kind")->start() < to) return node;
  }
  for (Node child : node.children()) {
    if (std::optional<Node> found = declaration_in(child, line)) return found;
  }
  return std::nullopt;
}

/// The bytes from a declaration's `=` up to what stays of the last line of its value.
struct Region {
  std::size_t start;
  std::size_t end;
  bool before_comment;
};

Region value_region(Node declaration) {
  std::size_t start = 0;
  for (Node child : declaration.children()) {
    if (!child.named() && child.text() == "=") start = child.start();
  }
  std::string_view source = declaration.source();
  std::size_t end =
      std::min(source.find_first_not_of(" \t\r", declaration.child("value")->end()), source.size());
  return {start, end, source.substr(end).starts_with('#')};
}

Result<Region> locate(Node root, std::span<const std::string_view> lines, std::size_t number) {
  if (number == 0) return base::fail("bad line number");
  if (number > lines.size()) return base::fail("declaration line out of range");
  std::string_view line = lines[number - 1];
  if (std::optional<Node> declaration = declaration_in(root, line)) {
    return value_region(*declaration);
  }
  if (!find_bare(line, '=')) return base::fail("no '=' on the declaring line");
  return base::fail("line {} starts no `port` declaration", number);
}

/// Lines move in a rewrite, so a diagnostic is recognised by its message.
Result<> check_no_new_errors(std::vector<ast::Diag> before, const std::vector<ast::Diag>& after) {
  if (after.size() <= before.size()) return {};
  for (const ast::Diag& diag : after) {
    auto known = std::find_if(before.begin(), before.end(), [&diag](const ast::Diag& old) {
      return old.message == diag.message;
    });
    if (known == before.end()) {
      return base::fail("the saved text would not parse — line {}: {}", diag.line, diag.message);
    }
    before.erase(known);
  }
  return {};
}

}  // namespace

std::optional<std::size_t> find_bare(std::string_view text, char wanted) {
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '"') {
      in_string = !in_string;
    } else if (in_string && text[at] == '\\') {
      ++at;
    } else if (!in_string && text[at] == wanted) {
      return at;
    }
  }
  return std::nullopt;
}

Result<std::string> rewrite(std::string_view source, std::span<const Write> writes) {
  norlith::parse::Parse parse = parser::parse_source(base::replace_all(source, "\r\n", "\n"));
  std::string_view text = parse.source();
  std::vector<std::string_view> lines = base::lines(text);

  // By line, which is the order of the text.
  std::map<std::size_t, std::pair<Region, std::string_view>> edits;
  for (const Write& write : writes) {
    Region region = TRY(locate(parse.tree, lines, write.line));
    edits[write.line] = {region, write.text};
  }

  std::string saved;
  std::size_t copied = 0;
  for (const auto& [line, edit] : edits) {
    const auto& [region, value] = edit;
    // A declaration inside a value that was just replaced has gone with it.
    if (region.start < copied) continue;
    base::append(saved, "{}= {}{}", text.substr(copied, region.start - copied), value,
                 region.before_comment ? "   " : "");
    copied = region.end;
  }
  saved += text.substr(copied);

  TRY(check_no_new_errors(parser::lower_document(parse).diags,
                          parser::parse_document(saved).diags));
  return saved;
}

}  // namespace sorvel::literal

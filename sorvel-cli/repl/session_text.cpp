#include "sorvel-cli/repl/session_text.h"

#include <algorithm>
#include <ranges>

#include "base/text.h"
#include "sorvel/present/literal.h"
#include "sorvel/syntax/concrete.h"
#include "sorvel/syntax/parser.h"

namespace sorvel_cli::repl {

namespace ast = sorvel::ast;

bool SessionText::Key::replaces(const Key& earlier) const {
  return name == earlier.name && (!arity || !earlier.arity || arity == earlier.arity);
}

SessionText::SessionText(std::string_view text) : entries_(entries_of(text)) {}

std::vector<SessionText::Entry> SessionText::entries_of(std::string_view text) {
  norlith::parse::Parse parse = sorvel::parser::parse_source(text);
  std::vector<Entry> entries;
  std::size_t start = 0;
  for (norlith::tree::Node node : sorvel::parser::top_items(parse.tree)) {
    // A doc string belongs to the item below it.
    if (node.is("doc_declaration")) continue;
    Entry& entry = entries.emplace_back(std::string(text.substr(start, node.end() - start)));
    start = node.end();
    if (node.is("use_declaration")) entry.keys.push_back({std::string(base::trim(node.text()))});
    for (const ast::Item& item : sorvel::parser::parse_document(node.text()).items) {
      const auto* function = item.kind.as<ast::ItemKind::Function>();
      entry.keys.push_back(
          {item.name, function ? std::optional(function->params.size()) : std::nullopt});
    }
  }
  if (start < text.size()) {
    if (entries.empty()) entries.emplace_back();
    entries.back().text += text.substr(start);
  }
  return entries;
}

SessionText SessionText::joined(std::string_view entered) const {
  std::string separated(entered);
  if (!separated.ends_with('\n')) separated += '\n';
  if (std::string all = text(); !all.empty() && !all.ends_with('\n')) separated.insert(0, "\n");

  SessionText next;
  std::vector<Entry> added = entries_of(separated);
  auto is_replaced = [&](const Entry& entry) {
    return std::ranges::any_of(added, [&](const Entry& later) {
      return std::ranges::any_of(later.keys, [&](const Key& key) {
        return std::ranges::any_of(entry.keys, [&](const Key& old) { return key.replaces(old); });
      });
    });
  };
  for (const Entry& entry : entries_) {
    if (!is_replaced(entry)) next.entries_.push_back(entry);
  }
  std::ranges::move(added, std::back_inserter(next.entries_));
  return next;
}

std::string SessionText::text() const {
  std::string all;
  for (const Entry& entry : entries_) all += entry.text;
  return all;
}

Result<> SessionText::write_port(std::string_view name, std::string_view literal) {
  for (Entry& entry : entries_ | std::views::reverse) {
    for (const ast::Item& item : sorvel::parser::parse_document(entry.text).items) {
      if (item.name != name || !item.kind.is<ast::ItemKind::Port>()) continue;
      sorvel::literal::Write write{item.line, std::string(literal)};
      entry.text = TRY(sorvel::literal::rewrite(entry.text, std::span(&write, 1)));
      return {};
    }
  }
  return base::fail("the session declares no durable port `{}`", name);
}

}  // namespace sorvel_cli::repl

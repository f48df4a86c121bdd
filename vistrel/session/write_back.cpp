// Saving the values that controls gave durable ports into the declarations of the text.
#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "sorvel/present/literal.h"
#include "vistrel/session/save.h"
#include "vistrel/session/session.h"

namespace vistrel::session {

namespace document {

std::string declaration_text(std::string_view source, std::span<const Symbol> symbols,
                             std::span<const AgentDef> agents, const Symbol& symbol) {
  std::vector<std::string_view> lines = base::lines(source);
  if (symbol.line == 0 || symbol.line > lines.size()) return {};
  std::size_t next = lines.size() + 1;
  auto bound = [&](std::size_t line) {
    if (line > symbol.line) next = std::min(next, line);
  };
  for (const Symbol& other : symbols) bound(other.line);
  for (const AgentDef& agent : agents) bound(agent.line);
  std::size_t last = next - 1;
  while (last > symbol.line) {
    std::string_view line = base::trim(lines[last - 1]);
    if (!line.empty() && !line.starts_with('#')) break;
    --last;
  }
  std::string text;
  for (std::size_t line = symbol.line; line <= last; ++line) {
    if (line > symbol.line) text += '\n';
    std::string_view piece = lines[line - 1];
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    text += piece;
  }
  return text;
}

}  // namespace document

void Session::hold_rewrite(const std::string& name, const Value& value) {
  const Symbol* port = context_.symbol(name);
  if (!port || !port->port || port->port->state) return;
  std::string text =
      document::declaration_text(context_.source, context_.symbols, context_.updates, *port);
  if (text.empty()) {
    return log::record(log::Level::Error,
                       base::format("'{}' declares outside the text it rewrites", name));
  }
  pending_.insert_or_assign(name, document::PendingWrite{value, std::move(text)});
}

void Session::flush() {
  if (pending_.empty()) return;
  // An edit that has not been reloaded yet would be lost under the rewrite, and one that is still
  // being written would be cut short.
  looked_ = file_prints();
  if (!read_files()) {
    return log::record(log::Level::Error, "the document changed while it was read — not saved");
  }
  if (pending_.empty()) return;
  auto taken = std::exchange(pending_, {});
  std::vector<sorvel::literal::Write> edits;
  for (const auto& [name, write] : taken) {
    const Symbol* port = context_.symbol(name);
    if (!port) continue;
    std::optional<std::string> literal = sorvel::literal::value_literal(write.value);
    if (!literal) continue;
    edits.push_back({port->line, *std::move(literal)});
  }
  if (edits.empty()) return;
  std::size_t lines_before = base::lines(context_.source).size();
  if (Result<> written = write_back(edits); !written) {
    pending_ = std::move(taken);
    return log::record(log::Level::Error,
                       base::format("text write-back failed: {}", written.error()));
  }
  // Declarations below a value that changed its number of lines have moved.
  if (base::lines(context_.source).size() != lines_before) {
    std::string saved = context_.source;
    load(std::move(saved));
    std::vector<PortWrite> values;
    for (auto& [name, write] : taken) values.emplace_back(name, std::move(write.value));
    if (Result<> committed = context_.evaluator.commit(std::move(values)); committed) absorb(true);
  }
}

Result<> Session::write_back(std::span<const sorvel::literal::Write> edits) {
  std::string rewritten = TRY(sorvel::literal::rewrite(context_.source, edits));
  if (rewritten == context_.source) return {};
  TRY(document::write_atomically(context_.path, rewritten));
  context_.source = std::move(rewritten);
  return {};
}

std::vector<PortWrite> Session::reconcile() {
  std::vector<PortWrite> kept;
  for (auto entry = pending_.begin(); entry != pending_.end();) {
    const auto& [name, write] = *entry;
    const Symbol* port = context_.symbol(name);
    bool stands = port && port->port && !port->port->state &&
                  document::declaration_text(context_.source, context_.symbols, context_.updates,
                                             *port) == write.line;
    if (stands) {
      kept.emplace_back(name, write.value);
      ++entry;
      continue;
    }
    log::record(log::Level::Warn,
                base::format("the file's edit to '{}' supersedes its pending rewrite", name));
    entry = pending_.erase(entry);
  }
  return kept;
}

}  // namespace vistrel::session

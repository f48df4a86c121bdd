#include "vistrel/session/rewrites.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "sorvel-eval/plan/save.h"
#include "sorvel-eval/plan/write_back.h"
#include "vistrel/log.h"

namespace vistrel::session {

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

void Rewrites::hold(const Context& context, const std::string& name, const Value& value) {
  const Symbol* port = context.symbol(name);
  if (!port || !port->port || port->port->state) return;
  std::string text = declaration_text(context.source, context.symbols, context.updates, *port);
  if (text.empty()) {
    return log::record(log::Level::Error,
                       base::format("'{}' declares outside the text it rewrites", name));
  }
  pending_.insert_or_assign(name, PendingWrite{value, std::move(text)});
}

std::vector<PortWrite> Rewrites::reconcile(const Context& context) {
  std::vector<PortWrite> kept;
  for (auto entry = pending_.begin(); entry != pending_.end();) {
    const auto& [name, write] = *entry;
    const Symbol* port = context.symbol(name);
    bool stands =
        port && port->port && !port->port->state &&
        declaration_text(context.source, context.symbols, context.updates, *port) == write.line;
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

std::vector<std::string> Rewrites::ports(const Context& context) const {
  std::vector<std::string> names;
  for (const Symbol& symbol : context.symbols) {
    if (pending_.contains(symbol.name)) names.push_back(symbol.name);
  }
  return names;
}

Result<> write_back(Context& context, const Rewrites::Pending& pending) {
  std::vector<PortWrite> writes;
  for (const auto& [name, write] : pending) writes.emplace_back(name, write.value);
  std::string rewritten =
      TRY(sorvel_eval::plan::written_back(context.path, context.source, writes, "the save"));
  if (rewritten == context.source) return {};
  TRY(sorvel_eval::plan::write_atomically(context.path, rewritten));
  context.source = std::move(rewritten);
  return {};
}

}  // namespace vistrel::session

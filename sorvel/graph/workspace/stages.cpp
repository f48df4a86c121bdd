#include "sorvel/graph/workspace/stages.h"

#include "sorvel/graph/wording.h"

namespace sorvel::graph::workspace {

void report(Workspace& workspace, DocumentIndex doc, std::size_t line, std::string_view message) {
  workspace.diags.push_back(workspace.docs[doc].diag(line, message));
}

std::string spelled_head(const ast::UseAst& use) {
  if (const auto* file = use.target.as<ast::UseTarget::Path>()) return in_quotes(file->path);
  return use.target.as<ast::UseTarget::Namespace>()->name;
}

std::optional<std::string> bound_name(const ast::UseAst& use) {
  if (use.alias) return use.alias;
  if (const auto* file = use.target.as<ast::UseTarget::Path>()) return stem_alias(file->path);
  return spelled_head(use);
}

std::optional<DocumentIndex> used_doc(const WsDoc& user, const ast::UseAst& use) {
  std::optional<std::string> alias = bound_name(use);
  auto bound = alias ? user.aliases.find(*alias) : user.aliases.end();
  return bound == user.aliases.end() ? std::nullopt : std::optional(bound->second);
}

}  // namespace sorvel::graph::workspace

#include "base/text.h"
#include "sorvel/language/analysis.h"
#include "sorvel/language/api.h"
#include "sorvel/language/names.h"
#include "sorvel/language/std_items.h"

namespace sorvel::language {
namespace {

std::string doc_paragraph(const ast::Item* item) {
  return item && item->doc ? base::format("\n\n{}", base::trim_end(*item->doc)) : "";
}

std::optional<std::string> markdown_for(const Analysis& analysis, std::string_view name) {
  if (std::optional<Node> declared = declaration(analysis.parse.tree, name)) {
    return code_block(head(*declared)) + doc_paragraph(item_named(*analysis.document, name));
  }
  if (const StdItem* found = std_item(name)) {
    return base::format("{}\n\ntier-1, `{}`{}", code_block(signature(*found->item)),
                        found->file_name, doc_paragraph(found->item));
  }
  if (auto parts = api::describe_parts(name)) return describe_markdown(*parts);
  return std::nullopt;
}

}  // namespace

std::optional<Located> Analysis::hover(std::size_t offset) const {
  std::optional<Located> name = name_at(offset);
  std::optional<std::string> markdown = name ? markdown_for(*this, name->text) : std::nullopt;
  if (!markdown) return std::nullopt;
  return Located{std::move(*markdown), name->range};
}

}  // namespace sorvel::language

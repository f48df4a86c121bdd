#include "sorvel/language/std_items.h"

#include "base/format.h"
#include "base/text.h"
#include "sorvel/graph/workspace/library.h"

namespace sorvel::language {

const std::map<std::string_view, StdItem>& std_items() {
  static const auto& items = *[] {
    auto* by_name = new std::map<std::string_view, StdItem>();
    for (const graph::workspace::StdDoc& library : graph::workspace::parsed_std()) {
      for (const ast::Item& item : library.doc->items) {
        by_name->try_emplace(item.name, StdItem{library.file_name, &item});
      }
    }
    return by_name;
  }();
  return items;
}

const StdItem* std_item(std::string_view name) {
  auto found = std_items().find(name);
  return found == std_items().end() ? nullptr : &found->second;
}

std::string parameter_list(const ast::ItemKind::Function& function) {
  return base::join(function.params, ", ", [](const ast::ParamAst& param) { return param.text; });
}

std::string signature(const ast::Item& item) {
  const auto* function = item.kind.as<ast::ItemKind::Function>();
  return function ? base::format("{}({})", item.name, parameter_list(*function)) : item.name;
}

}  // namespace sorvel::language

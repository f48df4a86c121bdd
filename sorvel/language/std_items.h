// The items of the standard library by name, and how editors spell an item's head.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "sorvel/syntax/ast.h"

namespace sorvel::language {

struct StdItem {
  std::string_view file_name;
  const ast::Item* item;
};

/// The first declaration of each name. Built once, and never destroyed.
const std::map<std::string_view, StdItem>& std_items();

/// Null for a name that the library does not bind.
const StdItem* std_item(std::string_view name);

/// "a, b"
std::string parameter_list(const ast::ItemKind::Function& function);

/// "f(a, b)" for a function, and the bare name for any other item.
std::string signature(const ast::Item& item);

}  // namespace sorvel::language

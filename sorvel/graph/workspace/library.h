// The standard library: documents in the language itself, held inside the program.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "sorvel/syntax/ast.h"

namespace sorvel::graph::workspace {

struct StdDoc {
  std::string_view file_name;
  std::string_view text;
  std::shared_ptr<const ast::Document> doc;
};

inline constexpr std::size_t library_size = 8;

/// The library documents in workspace order, from the trees that the build made of them.
std::array<StdDoc, library_size> lower_std();

/// Starts to make what `parsed_std` gives, on a thread of its own, unless that has begun.
void prepare_std();

/// What `lower_std` gives, made once and shared by every workspace.
std::span<const StdDoc> parsed_std();

}  // namespace sorvel::graph::workspace

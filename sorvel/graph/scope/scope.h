// Where names live while documents are lowered: the locals around an expression, and the top-level
// names of each document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash_index.h"
#include "base/small_vector.h"
#include "base/text.h"
#include "sorvel/graph/ids.h"
#include "sorvel/graph/workspace/workspace.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::graph::scope {

template <class T>
using NameMap = std::unordered_map<std::string, T, base::StringHash, std::equal_to<>>;

/// The parameters, binders and locals that an expression sees: one frame, in front of the frames
/// around it.
class Scope {
 public:
  /// A scope that sees nothing.
  Scope() = default;

  /// An empty frame that sees through to this one, which must outlive it and stay in place.
  Scope inner() const& {
    Scope frame;
    frame.outer_ = this;
    return frame;
  }
  Scope inner() const&& = delete;

  /// Hides an outer binding of `name`, and replaces one in this frame.
  void bind(std::string_view name, NodeId node) { names_[std::string(name)] = node; }

  std::optional<NodeId> find(std::string_view name) const {
    for (const Scope* frame = this; frame; frame = frame->outer_) {
      if (auto bound = frame->names_.find(name); bound != frame->names_.end()) return bound->second;
    }
    return std::nullopt;
  }
  bool holds(std::string_view name) const { return find(name).has_value(); }

 private:
  const Scope* outer_ = nullptr;
  NameMap<NodeId> names_;
};

/// The items of one name in source order. Only functions, of different arities, share a name.
using Definitions = std::span<const ast::Item* const>;

/// One document of the workspace, which it points into.
///
/// Its top-level names sit side by side, each with its items and the node that it resolves to, and
/// a flat index finds them, so that a large document costs little more for each name than a small
/// one. A name stays in place while others are entered, and so do the items that it answers.
class DocCtx {
 public:
  explicit DocCtx(const workspace::WsDoc& source) : source(source), label(source.label()) {}

  const workspace::WsDoc& source;
  const std::string label;

  /// Enters an item that has passed the document's checks.
  void define(const ast::Item& item) {
    items_.push_back(&item);
    names_[enter(item.name)].items.push_back(&item);
  }

  /// Every item entered, in source order.
  Definitions items() const { return items_; }
  /// Empty when the document does not define `name`.
  Definitions defs(std::string_view name) const {
    std::optional<std::uint32_t> at = find(name);
    return at ? Definitions(names_[*at].items) : Definitions();
  }
  /// The first item of this name, or null.
  const ast::Item* def(std::string_view name) const {
    Definitions all = defs(name);
    return all.empty() ? nullptr : all.front();
  }

  // The node of each name resolved so far, which is none while its definition is being lowered.

  /// Null for a name that has not been resolved.
  const std::optional<NodeId>* resolution(std::string_view name) const {
    std::optional<std::uint32_t> at = find(name);
    return at && names_[*at].is_resolved ? &names_[*at].node : nullptr;
  }
  /// Marks `name` as being lowered, and answers where it stands.
  std::uint32_t begin_resolving(std::string_view name) {
    std::uint32_t at = enter(name);
    names_[at].is_resolved = true;
    return at;
  }
  void resolve(std::uint32_t at, NodeId node) { names_[at].node = node; }
  /// The names whose definitions are being lowered.
  std::vector<std::string_view> unresolved() const {
    std::vector<std::string_view> open;
    for (const Name& name : names_) {
      if (name.is_resolved && !name.node) open.push_back(name.text);
    }
    return open;
  }

 private:
  struct Name {
    std::string text;
    base::SmallVector<const ast::Item*, 1> items = {};
    std::optional<NodeId> node = {};
    bool is_resolved = false;
  };

  std::optional<std::uint32_t> find(std::string_view name) const {
    return index_.find(base::StringHash()(name),
                       [&](std::uint32_t at) { return names_[at].text == name; });
  }
  std::uint32_t enter(std::string_view name) {
    if (std::optional<std::uint32_t> at = find(name)) return *at;
    auto at = static_cast<std::uint32_t>(names_.size());
    names_.push_back({std::string(name)});
    index_.add(base::StringHash()(name), at);
    return at;
  }

  std::vector<const ast::Item*> items_;
  std::deque<Name> names_;
  base::HashIndex<std::uint32_t> index_;
};

/// Whether `item` declares a `port` or a `state`.
inline bool is_port(const ast::Item& item) {
  return item.kind.is<ast::ItemKind::Port>() || item.kind.is<ast::ItemKind::State>();
}

/// Whether `item` names a value, as a function and a fiber do not.
inline bool is_value(const ast::Item& item) {
  return !item.kind.is<ast::ItemKind::Function>() && !item.kind.is<ast::ItemKind::Fiber>();
}

/// The line on which `expr` begins, inside something that begins on `around`.
inline std::size_t line_of(const ast::Expr& expr, std::size_t around) {
  const ast::Expr::Line* mark = expr.mark();
  return mark ? mark->line : around;
}

}  // namespace sorvel::graph::scope

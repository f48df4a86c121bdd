// The concrete syntax tree that a parse produces, and its diagnostics. The tree keeps every token,
// and locates everything by byte offsets into the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norlith::tree {

/// A node kind's number in one compiled grammar.
enum class KindId : std::uint16_t { Anonymous = 0xFFFF };

/// A field name's number in one compiled grammar.
enum class FieldId : std::uint16_t { None = 0xFFFF };

/// The kind of a node over text that did not parse.
inline constexpr std::string_view error_kind = "ERROR";

/// What the numbers stand for.
struct Names {
  std::vector<std::string> kinds;
  std::vector<std::string> fields;
};

/// A node as it stands in one parent. Giving a node a field or an alias changes only a copy of
/// this record; its children stay shared.
struct Edge {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t first_child = 0;  ///< An index into `Arena::edges`.
  std::uint32_t child_count = 0;
  KindId kind = KindId::Anonymous;  ///< An anonymous leaf has one only under an alias.
  FieldId field = FieldId::None;
  std::uint16_t height = 0;  ///< The longest way down to a leaf.
  bool named = false;
  bool extra = false;
};

/// Everything that the nodes of one tree refer to.
struct Arena {
  std::string source;
  std::vector<Edge> edges;
  std::shared_ptr<const Names> names;
};

class Children;

/// A handle to a node, to be passed by value. It is valid while the `Parse` that it came from, or
/// any copy of it, lives; moving the `Parse` does not disturb it.
class Node {
 public:
  Node(const Arena& arena, const Edge& edge) : arena_(&arena), edge_(&edge) {}

  /// A definition's name, an operator's node name, an alias or "ERROR". An anonymous leaf's kind
  /// is its text, so a name spelled `comment` has a leaf of that kind: test `named` too, or use
  /// `is` or `kind_id`.
  std::string_view kind() const {
    if (edge_->kind == KindId::Anonymous) return text();
    return arena_->names->kinds[static_cast<std::size_t>(edge_->kind)];
  }

  /// `KindId::Anonymous` for every node that is not named.
  KindId kind_id() const { return edge_->named ? edge_->kind : KindId::Anonymous; }

  /// Whether this is a named node of that kind.
  bool is(std::string_view named_kind) const { return named() && kind() == named_kind; }

  /// The name under which this node stands in its parent.
  std::optional<std::string_view> field() const {
    if (edge_->field == FieldId::None) return std::nullopt;
    return arena_->names->fields[static_cast<std::size_t>(edge_->field)];
  }

  FieldId field_id() const { return edge_->field; }

  /// A comment just before a node's first token is a child of the node, and inside its span.
  std::size_t start() const { return edge_->start; }
  std::size_t end() const { return edge_->end; }
  bool named() const { return edge_->named; }

  /// Whether the node was taken between tokens, as a comment is.
  bool extra() const { return edge_->extra; }

  std::string_view text() const { return {arena_->source.data() + start(), end() - start()}; }

  /// The whole text that was parsed.
  std::string_view source() const { return arena_->source; }

  /// In source order, anonymous leaves and extras included.
  Children children() const;

  /// The first child under that field.
  std::optional<Node> child(FieldId field) const;
  std::optional<Node> child(std::string_view field) const;

  /// Whether the two are the same node of the same tree.
  bool operator==(const Node&) const = default;

 private:
  const Arena* arena_;
  const Edge* edge_;
};

/// A node's children, as a range of `Node` values.
class Children {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using reference = Node;
    using pointer = void;

    Iterator() = default;
    Iterator(const Arena* arena, const Edge* edge) : arena_(arena), edge_(edge) {}

    Node operator*() const { return {*arena_, *edge_}; }
    Iterator& operator++() {
      ++edge_;
      return *this;
    }
    Iterator operator++(int) { return {arena_, edge_++}; }
    bool operator==(const Iterator&) const = default;

   private:
    const Arena* arena_ = nullptr;
    const Edge* edge_ = nullptr;
  };

  Children(const Arena& arena, const Edge& parent)
      : arena_(&arena),
        first_(arena.edges.data() + parent.first_child),
        size_(parent.child_count) {}

  Iterator begin() const { return {arena_, first_}; }
  Iterator end() const { return {arena_, first_ + size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Node operator[](std::size_t index) const { return {*arena_, first_[index]}; }
  Node front() const { return (*this)[0]; }
  Node back() const { return (*this)[size_ - 1]; }

 private:
  const Arena* arena_;
  const Edge* first_;
  std::size_t size_;
};

inline Children Node::children() const { return {*arena_, *edge_}; }

inline std::optional<Node> Node::child(FieldId field) const {
  for (Node node : children()) {
    if (node.field_id() == field) return node;
  }
  return std::nullopt;
}

struct Diag {
  std::string message;
  std::size_t offset = 0;
  bool at_end = false;  ///< Only white space follows, so more input could complete the text.

  bool operator==(const Diag&) const = default;
};

/// The 1-based line of a byte offset. An offset past the end counts the whole text.
std::size_t line_of(std::string_view text, std::size_t offset);

/// Answers `line_of` for one text, many times over.
class LineTable {
 public:
  explicit LineTable(std::string_view text);

  std::size_t line_of(std::size_t offset) const;

  /// The same, found at once when it is `near`, the line of a nearby offset.
  std::size_t line_of(std::size_t offset, std::size_t near) const {
    const bool is_near = near >= 1 && near <= starts_.size() && starts_[near - 1] <= offset &&
                         (near == starts_.size() || offset < starts_[near]);
    return is_near ? near : line_of(offset);
  }

  /// The offset of the first byte of a 1-based line, which the text must have.
  std::size_t start_of(std::size_t line) const { return starts_[line - 1]; }

  std::size_t line_count() const { return starts_.size(); }

 private:
  std::vector<std::size_t> starts_;
};

}  // namespace norlith::tree

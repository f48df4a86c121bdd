// The plain records that elaboration hands out beside the graph, or keeps inside it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/graph/op.h"
#include "sorvel/syntax/ast.h"
#include "sorvel/value/elem.h"
#include "sorvel/value/width.h"

namespace sorvel::graph {

/// What the declaration of a `port` or a `state` says.
struct PortSym {
  std::optional<StatedId>
      stated;   ///< Absent when the written type, if any, states no fiber at all.
  NodeId init;  ///< The initial value, held to the stated fiber.
  std::optional<std::string> fiber;  ///< "Str", "Map", "List" or a view kind, when so stated.
  bool state = false;                ///< Starts again on every run, where a `port` is durable.
};

/// A named value of the root document. Functions and fibers have no symbol.
struct Symbol {
  std::optional<PortSym> port;
  std::string name;
  NodeId node;  ///< For a port, its `Op::Port`.
  std::size_t line = 0;

  /// Whether the system made the name up; front ends hide such symbols.
  bool is_synthetic() const { return name.starts_with('#'); }
};

/// One update: a guarded batch of writes on a period.
struct AgentDef {
  std::optional<NodeId> guard;
  std::vector<NamedNode> writes;  ///< Port and written value, in source order.
  /// The source line of each write, beside `writes`; the value's own site may lie elsewhere, since
  /// equal formulas are one node.
  std::vector<std::size_t> write_lines;
  std::string ports;                ///< The update's name: the written ports, joined with ",".
  std::optional<std::string> note;  ///< The guard's source text.
  std::optional<std::string> doc;
  NodeId period;
  std::size_t line = 0;
  std::optional<kernel::spec::Width> precision;

  /// The first sentence of `doc`, cut to `width` characters with an ellipsis; else "line N".
  std::string title(std::size_t width) const;
};

/// The title of each update; equal titles are told apart by their lines.
std::vector<std::string> titles(std::span<const AgentDef> agents, std::size_t width);

/// `text` up to the first ".", "!" or "?" that ends it or stands before white space, trimmed.
std::string_view first_sentence(std::string_view text);

/// One `load` of a data file.
struct LoadDecl {
  std::string path;  ///< Already joined to the directory of the loading document.
  std::string port;  ///< "#load:" and the path: the port that stamps the file.
  bool operator==(const LoadDecl&) const = default;
};

/// A message and the line of the root document on which it stands.
struct Placed {
  std::size_t line = 0;
  std::string message;
};

/// Where a node was written.
struct At {
  std::optional<std::string> label;  ///< Names the used document; absent for the root.
  std::size_t used_at = 0;           ///< With a label, the root's `use` line that brought it in.
  std::size_t line = 0;              ///< In the node's own document.
  /// The expression as that document writes it, when it was short enough to keep. Inside the
  /// standard library's code, the user's call into it, whose line this is.
  std::optional<std::string> written;
  /// Inside a function's body, whose text names parameters and not what the call gave them: the
  /// call outside every function that it serves, as "in the call `f(true)` on line 2".
  std::optional<std::string> called;
  /// The node is the standard library's own code, and `written` the user's call into it.
  bool in_library = false;
  /// The binding whose value this place is part of, as its symbol is named; empty outside them.
  std::string binding;

  /// Places `message` in the root: a site in a used document stands on the `use` line.
  Placed quoted(std::string_view message) const;
  /// As `quoted`, for a message that quotes no formula: it names the user's call into the
  /// library's own code, and the call that a function's body serves.
  Placed blamed(std::string_view message) const;
};

/// The written form of a generic fiber, from which further widths are instantiated.
struct GenericDecl {
  std::string param;
  std::vector<ast::TypeMember> components;  ///< Or variants, for a sum.
  std::optional<ast::TypeAst> written;      ///< The module, when affine.
  bool sum = false;
};

/// A fiber declared with a width parameter, or an alias of a plain fiber with its one instance.
struct Generic {
  struct Instance {
    std::size_t width;
    value::Elem elem;
    bool operator==(const Instance&) const = default;
  };

  std::string name;
  std::vector<Instance> instances;  ///< By ascending width, one to a width.
  std::optional<GenericDecl> decl;  ///< Absent for an alias.
};

}  // namespace sorvel::graph

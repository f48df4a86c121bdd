// The documents that one root text reaches: itself, the standard library, the files that it uses
// and the instances of their modules, with the names that their `use` lines bind.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/graph/records.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::graph::workspace {

/// A position in `Workspace::docs`.
using DocumentIndex = std::size_t;

inline constexpr DocumentIndex root_doc = 0;

/// The one library name that every document has without importing it.
inline constexpr std::string_view theme_name = "theme";

template <class T>
using ByName = std::map<std::string, T, std::less<>>;

/// One filled hole of a module instance.
struct Hole {
  ast::ProtoAst ty;                                   ///< For a function, of its result.
  std::optional<std::vector<ast::HoleParam>> params;  ///< Present when a function fills it.
  /// The document whose names `arg` reads; absent for a default, which reads the instance's.
  std::optional<DocumentIndex> scope;
  ast::ExprPointer arg;
  std::size_t decl_line = 0;
  std::size_t arg_line = 0;
  std::string spelled;  ///< The `use` line as messages name it: "use hydro as ideal".
};

struct WsDoc {
  /// Canonical where possible; a library document's file name; for an instance, its module's file.
  std::string path;
  std::string dir;  ///< Against which the document's relative paths resolve; may be empty.
  /// Never null. Its syntax diagnostics have moved to the workspace.
  std::shared_ptr<const ast::Document> doc;
  ByName<DocumentIndex> aliases;      ///< The names bound to used files and to instances.
  ByName<DocumentIndex> imports;      ///< The names taken from other documents, with their sources.
  std::string prefix;                 ///< Before the names of its bindings: "", "#std.", "lib.".
  std::optional<std::string> module;  ///< For an instance, the module's name.
  ByName<Hole> holes;
  /// By `use` line that names a module: the instance, or none when the line was refused.
  std::map<std::size_t, std::optional<DocumentIndex>> instances;
  /// The root's `use` line through which the document came in; 0 for the library; absent for the
  /// root and for the instances of its own modules.
  std::optional<std::size_t> used_at;
  std::optional<DocumentIndex> origin;  ///< For an instance, the document that declares the module.

  /// How messages name the document.
  std::string label() const;
  /// Where `line` of this document stands, as the root's reader sees it.
  At site(std::size_t line) const;
  /// A diagnostic about `line` of this document, placed where the root's reader can see it.
  ast::Diag diag(std::size_t line, std::string_view message) const;
};

/// A set of documents that a `use` line names by a bare head.
struct Namespace {
  std::string name;
  std::string label;
  std::vector<DocumentIndex> docs;
};

struct Workspace {
  /// The root, the library, the used files depth first, and then the instances.
  std::vector<WsDoc> docs;
  std::vector<DocumentIndex> std_docs;
  std::vector<Namespace> namespaces;
  std::vector<ast::Diag> diags;  ///< The root's syntax diagnostics come first.
  /// The files that `use` lines name and that were not found, as the lines ask for them, so that a
  /// live document can notice when one appears.
  std::vector<std::string> missing;

  bool is_namespace_member(DocumentIndex doc) const;
};

/// Parses `source` and gathers all that it reaches. Whatever goes wrong is among the workspace's
/// diagnostics. `path` need not exist: relative `use` lines resolve against its parent.
Workspace gather(std::string_view path, std::string_view source);

/// The same, for a text that is already parsed.
Workspace gather(std::string_view path, ast::Document tree);

/// The file stem of `path`, when that is a name.
std::optional<std::string> stem_alias(std::string_view path);

}  // namespace sorvel::graph::workspace

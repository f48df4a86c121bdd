#include "sorvel/graph/workspace/imports.h"

#include <algorithm>
#include <span>
#include <unordered_map>

#include "base/format.h"
#include "base/text.h"
#include "sorvel/graph/wording.h"
#include "sorvel/graph/workspace/stages.h"

namespace sorvel::graph::workspace {
namespace {

/// Every top-level name of some documents, each with the first item that binds it.
class PublicNames {
 public:
  struct Binding {
    std::string_view name;
    DocumentIndex doc;
    std::size_t line;
  };

  PublicNames(const Workspace& workspace, std::span<const DocumentIndex> docs) {
    for (DocumentIndex doc : docs) {
      for (const ast::Item& item : workspace.docs[doc].doc->items) {
        if (positions_.try_emplace(item.name, bindings_.size()).second) {
          bindings_.push_back({item.name, doc, item.line});
        }
      }
    }
  }

  std::span<const Binding> all() const { return bindings_; }

  const Binding* find(std::string_view name) const {
    auto found = positions_.find(name);
    return found == positions_.end() ? nullptr : &bindings_[found->second];
  }

 private:
  std::vector<Binding> bindings_;
  std::unordered_map<std::string_view, std::size_t> positions_;
};

/// Honours the `use` lines of one document.
class Importer {
 public:
  Importer(Workspace& workspace, DocumentIndex user)
      : workspace_(workspace), user_(user), own_(workspace, {&user, 1}) {}

  void bind(const ast::UseAst& use) {
    const WsDoc& doc = workspace_.docs[user_];
    if (auto instance = doc.instances.find(use.line); instance != doc.instances.end()) {
      take_from_document(use, instance->second);
    } else if (use.target.as<ast::UseTarget::Path>()) {
      take_from_document(use, used_doc(doc, use));
    } else {
      take_from_namespace(use);
    }
  }

 private:
  /// A line without a source has been refused already.
  void take_from_document(const ast::UseAst& use, std::optional<DocumentIndex> source) {
    if (source && use.imports) take_imports(use, workspace_.docs[*source].label(), {&*source, 1});
  }

  void take_from_namespace(const ast::UseAst& use) {
    std::string head = spelled_head(use);
    auto space = std::ranges::find(workspace_.namespaces, head, &Namespace::name);
    if (space == workspace_.namespaces.end()) {
      std::string known = base::join(workspace_.namespaces, ", ", [](const Namespace& other) {
        return in_backticks(other.name);
      });
      refuse(use,
             "use {0}: a bare head names a namespace the language knows, and the namespaces are "
             "{1} — write a quoted path to read a file, `use \"{0}.sorv\"`",
             head, known);
    } else if (use.alias) {
      refuse(use,
             "use {0} as {1}: a namespace is taken by name rather than bound to an alias; `{0}` "
             "covers several documents — write `use {0}::{{…}}` naming what this document takes, "
             "or `use {0}::*`",
             head, *use.alias);
    } else if (!use.imports) {
      refuse(use,
             "use {0}: a namespace states what it takes; this line takes nothing — write `use "
             "{0}::{{…}}` naming the names this document uses, or `use {0}::*`",
             head);
    } else {
      take_imports(use, space->label, space->docs);
    }
  }

  void take_imports(const ast::UseAst& use, std::string_view label,
                    std::span<const DocumentIndex> sources) {
    PublicNames offered(workspace_, sources);
    const auto* list = use.imports->as<ast::Imports::Names>();
    if (!list) {
      for (const PublicNames::Binding& binding : offered.all()) {
        if (binding.name != theme_name) take(use, label, binding);
      }
      return;
    }
    for (const std::string& name : list->names) {
      if (offered.find(name)) continue;
      refuse(use,
             "use {}: an import names a binding the namespace states; `{}` is not one of {}'s — "
             "check the spelling, and `sorvel doc --json` lists what it binds",
             spelled_import(use), name, label);
    }
    for (const std::string& name : list->names) {
      if (const PublicNames::Binding* binding = offered.find(name)) take(use, label, *binding);
    }
  }

  void take(const ast::UseAst& use, std::string_view label, const PublicNames::Binding& binding) {
    if (const PublicNames::Binding* own = own_.find(binding.name)) {
      std::string remedy =
          use.imports->as<ast::Imports::All>()
              ? base::format("import the names this document takes, `use {}::{{…}}`",
                             spelled_head(use))
              : base::format("drop `{}` from the import list", binding.name);
      refuse(use,
             "use {}: an import must bind a name this document leaves free; `{}` is bound at line "
             "{} and by {} — {}, or rename the binding",
             spelled_import(use), binding.name, own->line, label, remedy);
      return;
    }
    ByName<DocumentIndex>& imports = workspace_.docs[user_].imports;
    DocumentIndex source =
        imports.try_emplace(std::string(binding.name), binding.doc).first->second;
    if (source != binding.doc) {
      refuse(use,
             "use {}: an import must bind a name this document leaves free; `{}` is imported here "
             "already, from {} — take it from one place alone",
             spelled_import(use), binding.name, workspace_.docs[source].label());
    }
  }

  static std::string spelled_import(const ast::UseAst& use) {
    const auto* list = use.imports->as<ast::Imports::Names>();
    if (!list) return spelled_head(use) + "::*";
    return base::format("{}::{{{}}}", spelled_head(use), base::join(list->names, ", "));
  }

  template <class... Args>
  void refuse(const ast::UseAst& use, base::Template<Args...> text, const Args&... args) {
    report(workspace_, user_, use.line, base::format(text, args...));
  }

  Workspace& workspace_;
  DocumentIndex user_;
  PublicNames own_;
};

std::optional<DocumentIndex> implicit_theme(const Workspace& workspace) {
  for (const Namespace& space : workspace.namespaces) {
    for (DocumentIndex doc : space.docs) {
      const std::vector<ast::Item>& items = workspace.docs[doc].doc->items;
      if (std::ranges::find(items, theme_name, &ast::Item::name) != items.end()) return doc;
    }
  }
  return std::nullopt;
}

}  // namespace

void bind_imports(Workspace& workspace) {
  std::optional<DocumentIndex> theme = implicit_theme(workspace);
  for (DocumentIndex user = 0; user < workspace.docs.size(); ++user) {
    if (workspace.is_namespace_member(user)) continue;
    WsDoc& doc = workspace.docs[user];
    if (theme) doc.imports.emplace(theme_name, *theme);
    if (doc.doc->uses.empty()) continue;
    Importer importer(workspace, user);
    for (const ast::UseAst& use : doc.doc->uses) importer.bind(use);
  }
}

}  // namespace sorvel::graph::workspace

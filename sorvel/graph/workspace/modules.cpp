#include "sorvel/graph/workspace/modules.h"

#include <algorithm>
#include <set>

#include "base/result.h"
#include "base/text.h"
#include "sorvel/graph/wording.h"
#include "sorvel/graph/workspace/stages.h"

namespace sorvel::graph::workspace {
namespace {

/// The first of `entries` that has this name, or null.
template <class Entry>
const Entry* named(const std::vector<Entry>& entries, std::string_view name) {
  auto found = std::ranges::find(entries, name, &Entry::name);
  return found == entries.end() ? nullptr : &*found;
}

void check_module(Workspace& workspace, DocumentIndex doc, const ast::ModuleAst& module) {
  const ast::ModuleAst* first = named(workspace.docs[doc].doc->modules, module.name);
  if (first != &module) {
    report(workspace, doc, module.line,
           base::format("module {0}: a document names each of its modules once; `{0}` is declared "
                        "at line {1} as well — give one of them a different name",
                        module.name, first->line));
  }
  for (const ast::HoleAst& hole : module.holes) {
    const ast::Item* item = named(module.items, hole.name);
    if (!item) continue;
    report(workspace, doc, item->line,
           base::format("module {}: a hole and an item of the body take different names; `{}` is "
                        "declared a hole at line {} and bound here — rename one of them",
                        module.name, hole.name, hole.line));
  }
}

/// One `use` line and the module that it names.
struct ModuleUse {
  DocumentIndex user;
  const ast::UseAst& use;
  DocumentIndex origin;
  const ast::ModuleAst& module;
  std::string name = *bound_name(use);
  std::string spelled = base::format("use {} as {}", spelled_head(use), name);
};

std::optional<ModuleUse> module_named_by(const Workspace& workspace, DocumentIndex user,
                                         const ast::UseAst& use) {
  const auto* file = use.target.as<ast::UseTarget::Path>();
  std::optional<DocumentIndex> origin = file ? used_doc(workspace.docs[user], use) : user;
  std::optional<std::string> name = file ? stem_alias(file->path) : spelled_head(use);
  if (!origin || !name) return std::nullopt;
  const ast::ModuleAst* module = named(workspace.docs[*origin].doc->modules, *name);
  if (!module) return std::nullopt;
  return ModuleUse{user, use, *origin, *module};
}

std::string no_module_to_fill(const ast::UseAst& use) {
  std::string why;
  if (const auto* file = use.target.as<ast::UseTarget::Path>()) {
    why = base::format("{} declares no module", file->path);
    if (std::optional<std::string> stem = stem_alias(file->path)) {
      base::append(why, " `{}`, so it is one implicit module and declares no hole", *stem);
    }
  } else {
    why = base::format("this document declares no module `{}`", spelled_head(use));
  }
  return base::format(
      "use {}: a `with` clause fills the holes a module declares, and {} — drop the `with` clause, "
      "or write the module the line names",
      spelled_head(use), why);
}

/// Whether the line may bind the module at all, whatever fills its holes.
Result<> check_binding(const Workspace& workspace, const ModuleUse& line) {
  const WsDoc& origin = workspace.docs[line.origin];
  if (line.origin != line.user && !origin.doc->items.empty()) {
    const ast::Item& stray = origin.doc->items.front();
    return base::fail(
        "a file's stem names one module, and that module is what a `use` line reads; {} declares "
        "`module {}` and binds `{}` at line {} beside it, which no name reaches — move that "
        "binding into the module, or rename the module",
        origin.label(), line.module.name, stray.name, stray.line);
  }
  if (line.use.target.as<ast::UseTarget::Namespace>() &&
      workspace.docs[line.user].aliases.contains(line.name)) {
    return base::fail("`{}` is already bound here", line.name);
  }
  return {};
}

std::string no_such_hole(const ast::ModuleAst& module, std::string_view name) {
  std::string holes = base::join(module.holes, ", ",
                                 [](const ast::HoleAst& hole) { return in_backticks(hole.name); });
  return base::format(
      "a `with` clause fills the holes the module declares; `{0}`, declared at line {1}, declares "
      "no hole `{2}` ({3}) — check the spelling, or declare `{2}` in the module's head",
      module.name, module.line, name,
      holes.empty() ? "it declares none" : "its holes are " + holes);
}

Result<Hole> fill(const ModuleUse& line, const ast::HoleAst& declared) {
  Hole hole = {declared.fiber, declared.params, std::nullopt, declared.default_,
               declared.line,  declared.line,   line.spelled};
  if (const ast::NamedExpr* argument = named(line.use.holes, declared.name)) {
    hole.scope = line.user;
    hole.arg = argument->value;
    hole.arg_line = line.use.line;
  }
  if (!hole.arg) {
    return base::fail(
        "every hole of a module takes an argument or declares a default; `{0}`, declared at line "
        "{1}, takes neither — write `with ({0}: …)` on this line",
        declared.name, declared.line);
  }
  if (hole.params && !hole.arg->is<ast::Expr::Identifier>()) {
    return base::fail(
        "a hole a function fills takes the name of a function; `{}`, declared at line {}, is given "
        "an expression — name a function this document binds or imports, since functions are not "
        "values (A9)",
        declared.name, declared.line);
  }
  return hole;
}

/// The instance that the line asks for, or every reason why there is none.
Result<WsDoc, std::vector<std::string>> make_instance(const Workspace& workspace,
                                                      const ModuleUse& line) {
  if (Result<> allowed = check_binding(workspace, line); !allowed) {
    return std::unexpected(std::vector{allowed.error()});
  }
  std::vector<std::string> refusals;
  for (const ast::NamedExpr& argument : line.use.holes) {
    if (named(line.module.holes, argument.name)) continue;
    refusals.push_back(no_such_hole(line.module, argument.name));
  }
  WsDoc instance;
  for (const ast::HoleAst& declared : line.module.holes) {
    if (Result<Hole> hole = fill(line, declared)) {
      instance.holes.insert_or_assign(declared.name, *std::move(hole));
    } else {
      refusals.push_back(hole.error());
    }
  }
  if (!refusals.empty()) return std::unexpected(std::move(refusals));

  auto tree = std::make_shared<ast::Document>();
  tree->doc = line.module.doc;
  tree->items = line.module.items;
  const WsDoc& origin = workspace.docs[line.origin];
  instance.path = origin.path;
  instance.dir = origin.dir;
  instance.doc = std::move(tree);
  instance.prefix = workspace.docs[line.user].prefix + line.name + ".";
  instance.module = line.module.name;
  instance.used_at = origin.used_at;
  instance.origin = line.origin;
  return instance;
}

std::optional<DocumentIndex> instantiate(Workspace& workspace, const ModuleUse& line) {
  auto instance = make_instance(workspace, line);
  if (!instance) {
    for (const std::string& refusal : instance.error()) {
      report(workspace, line.user, line.use.line, base::format("{}: {}", line.spelled, refusal));
    }
    return std::nullopt;
  }
  DocumentIndex added = workspace.docs.size();
  workspace.docs.push_back(*std::move(instance));
  workspace.docs[line.user].aliases.insert_or_assign(line.name, added);
  return added;
}

/// The bindings that a function-shaped item stands for when its head names a fiber.
std::vector<ast::Item> destructured(Workspace& workspace, DocumentIndex doc,
                                    const ast::Item& item) {
  const auto& function = *item.kind.as<ast::ItemKind::Function>();
  ast::Pattern::Constructor pattern = {item.name, {}};
  bool states_more = !function.config.empty();
  for (const ast::ParamAst& param : function.params) {
    pattern.args.push_back(param.pattern);
    states_more |= param.fiber || param.default_;
  }
  if (states_more) {
    report(workspace, doc, item.line,
           base::format("a top-level pattern states its sub-patterns alone (`{}` names a fiber, so "
                        "this item destructures a value); this item states a type, a default or a "
                        "configuration key — bind the value to a name and read the components "
                        "under it",
                        item.name));
    if (!workspace.docs[doc].used_at) workspace.diags.back().span = item.span;
  }
  std::vector<ast::Item> items =
      ast::component_items({std::move(pattern)}, item.value, item.line, item.span);
  if (!items.empty()) items.front().doc = item.doc;
  return items;
}

}  // namespace

void check_modules(Workspace& workspace) {
  for (DocumentIndex doc = 0; doc < workspace.docs.size(); ++doc) {
    for (const ast::ModuleAst& module : workspace.docs[doc].doc->modules) {
      check_module(workspace, doc, module);
    }
  }
}

void instantiate_modules(Workspace& workspace) {
  for (DocumentIndex user = 0, files = workspace.docs.size(); user < files; ++user) {
    std::shared_ptr<const ast::Document> tree = workspace.docs[user].doc;
    for (const ast::UseAst& use : tree->uses) {
      std::optional<DocumentIndex> instance;
      if (std::optional<ModuleUse> line = module_named_by(workspace, user, use)) {
        instance = instantiate(workspace, *line);
      } else if (!use.holes.empty()) {
        report(workspace, user, use.line, no_module_to_fill(use));
      } else {
        continue;
      }
      workspace.docs[user].instances[use.line] = instance;
    }
  }
}

void read_fiber_patterns(Workspace& workspace) {
  std::set<std::string> heads = {"site", "vec"};
  for (const WsDoc& doc : workspace.docs) {
    for (const ast::Item& item : doc.doc->items) {
      if (item.kind.is<ast::ItemKind::Fiber>()) heads.insert(item.name);
    }
  }
  auto is_pattern = [&](const ast::Item& item) {
    return item.kind.is<ast::ItemKind::Function>() && heads.contains(item.name);
  };
  for (DocumentIndex doc = 0; doc < workspace.docs.size(); ++doc) {
    const ast::Document& written = *workspace.docs[doc].doc;
    // A user's fiber may share its name with a function of the library, which stays a function.
    if (workspace.is_namespace_member(doc) || std::ranges::none_of(written.items, is_pattern)) {
      continue;
    }
    auto rebuilt = std::make_shared<ast::Document>(written);
    rebuilt->items.clear();
    for (const ast::Item& item : written.items) {
      std::vector<ast::Item> items =
          is_pattern(item) ? destructured(workspace, doc, item) : std::vector{item};
      std::ranges::move(items, std::back_inserter(rebuilt->items));
    }
    workspace.docs[doc].doc = std::move(rebuilt);
  }
}

}  // namespace sorvel::graph::workspace

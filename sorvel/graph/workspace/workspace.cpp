#include "sorvel/graph/workspace/workspace.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "base/depth.h"
#include "base/result.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/os/file.h"
#include "sorvel/graph/records.h"
#include "sorvel/graph/wording.h"
#include "sorvel/graph/workspace/imports.h"
#include "sorvel/graph/workspace/library.h"
#include "sorvel/graph/workspace/modules.h"
#include "sorvel/graph/workspace/stages.h"
#include "sorvel/syntax/parser.h"

namespace sorvel::graph::workspace {
namespace {

namespace fs = std::filesystem;

Result<std::string> canonical_path(const fs::path& path) {
  // The system would stop reading at the NUL, and so find some other file.
  if (path.native().contains('\0')) return base::fail("the path holds a NUL character");
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return base::Failure(error.message());
  return canonical.string();
}

std::string parent_of(std::string_view path) { return fs::path(path).parent_path().string(); }

/// Gives `doc` its tree, and answers the syntax diagnostics that the tree came with.
std::vector<ast::Diag> adopt_tree(WsDoc& doc, ast::Document tree) {
  std::vector<ast::Diag> diags = std::exchange(tree.diags, {});
  doc.doc = std::make_shared<const ast::Document>(std::move(tree));
  return diags;
}

/// A used file in which most lines fail to parse is no document, and is refused once without a
/// word of its lines: any path can be named, and its lines may be someone's secrets. A few faulty
/// lines are a document's own faults, and each is told.
Result<> check_is_document(std::string_view text, const ast::Document& tree) {
  constexpr std::size_t fewest_faulty_lines = 3;
  std::set<std::size_t> faulty;
  for (const ast::Diag& diag : tree.diags) faulty.insert(diag.line);
  std::size_t written = std::ranges::count_if(
      base::lines(text), [](std::string_view line) { return !base::trim(line).empty(); });
  if (faulty.size() < fewest_faulty_lines || 2 * faulty.size() <= written) return {};
  return base::fail("the file is not a sorvel document: {} of its {} lines do not parse",
                    faulty.size(), written);
}

void seed_std(Workspace& workspace) {
  for (const StdDoc& library : parsed_std()) {
    for (const ast::Diag& diag : library.doc->diags) {
      workspace.diags.push_back(
          {std::nullopt, base::format("standard library {} line {}: {}", library.file_name,
                                      diag.line, diag.message)});
    }
    workspace.std_docs.push_back(workspace.docs.size());
    WsDoc& doc = workspace.docs.emplace_back();
    doc.path = library.file_name;
    doc.dir = ".";
    doc.doc = library.doc;
    doc.prefix = "#std.";
    doc.used_at = 0;
  }
  workspace.namespaces.push_back({"std", "the standard library", workspace.std_docs});
}

/// Follows quoted `use` lines depth first, and reads each file once.
class FileGatherer {
 public:
  explicit FileGatherer(Workspace& workspace) : workspace_(workspace) {}

  void gather_uses(DocumentIndex user) {
    gathered_.emplace(workspace_.docs[user].path, user);
    chain_.push_back(user);
    std::shared_ptr<const ast::Document> tree = workspace_.docs[user].doc;
    for (const ast::UseAst& use : tree->uses) {
      const auto* target = use.target.as<ast::UseTarget::Path>();
      if (!target) continue;
      if (Result<> bound = bind_file(user, use, target->path); !bound) {
        report(workspace_, user, use.line,
               base::format("use \"{}\": {}", target->path, bound.error()));
      }
    }
    chain_.pop_back();
  }

 private:
  Result<> bind_file(DocumentIndex user, const ast::UseAst& use, const std::string& written) {
    std::optional<std::string> alias = bound_name(use);
    if (!alias) return base::fail("the file stem is not a name — bind one with `as`");
    fs::path asked = fs::path(workspace_.docs[user].dir) / written;
    Result<std::string> found = canonical_path(asked);
    if (!found) {
      workspace_.missing.push_back(asked.string());
      return base::Failure(found.error());
    }
    std::string path = *std::move(found);
    if (std::optional<DocumentIndex> earlier = used_doc(workspace_.docs[user], use)) {
      if (workspace_.docs[*earlier].path == path) return {};
      return base::fail("`{}` is already bound here", *alias);
    }
    auto known = gathered_.find(path);
    if (known != gathered_.end() && std::ranges::count(chain_, known->second) > 0) {
      return base::fail(
          "the use-graph is a cycle through this line, and it must be acyclic (spec §10)");
    }
    DocumentIndex used =
        known != gathered_.end() ? known->second : TRY(add_file(user, use.line, *alias, path));
    workspace_.docs[user].aliases.emplace(*alias, used);
    return {};
  }

  Result<DocumentIndex> add_file(DocumentIndex user, std::size_t line, const std::string& alias,
                                 const std::string& path) {
    base::DepthGuard guard(depth_, base::nesting_limit);
    if (guard.exceeded()) return base::Failure(guard.refusal("this chain of used files"));
    std::string text = TRY(platform::os::read_text(path));
    ast::Document tree = parser::parse_document(text);
    TRY(check_is_document(text, tree));
    WsDoc doc;
    doc.path = path;
    doc.dir = parent_of(path);
    doc.prefix = workspace_.docs[user].prefix + alias + ".";
    doc.used_at = workspace_.docs[user].used_at.value_or(line);
    for (const ast::Diag& diag : adopt_tree(doc, std::move(tree))) {
      workspace_.diags.push_back(doc.diag(diag.line, diag.message));
    }
    DocumentIndex added = workspace_.docs.size();
    workspace_.docs.push_back(std::move(doc));
    gather_uses(added);
    return added;
  }

  Workspace& workspace_;
  ByName<DocumentIndex> gathered_;    ///< By canonical path.
  std::vector<DocumentIndex> chain_;  ///< The documents whose lines are being followed.
  std::size_t depth_ = 0;
};

}  // namespace

Workspace gather(std::string_view path, std::string_view source) {
  return gather(path, parser::parse_document(source));
}

Workspace gather(std::string_view path, ast::Document tree) {
  Workspace workspace;
  WsDoc& root = workspace.docs.emplace_back();
  root.path = canonical_path(path).value_or(std::string(path));
  root.dir = parent_of(path);
  workspace.diags = adopt_tree(root, std::move(tree));

  seed_std(workspace);
  FileGatherer(workspace).gather_uses(root_doc);
  check_modules(workspace);
  instantiate_modules(workspace);
  read_fiber_patterns(workspace);
  bind_imports(workspace);
  return workspace;
}

std::optional<std::string> stem_alias(std::string_view path) {
  std::string stem = fs::path(path).stem().string();
  auto is_name_byte = [](unsigned char byte) {
    return base::utf8::is_ascii_letter(byte) || base::utf8::is_ascii_digit(byte) || byte == '_';
  };
  if (stem.empty() || base::utf8::is_ascii_digit(stem.front()) ||
      !std::ranges::all_of(stem, is_name_byte)) {
    return std::nullopt;
  }
  return stem;
}

std::string WsDoc::label() const {
  if (module) return base::format("module `{}`", *module);
  if (!used_at) return "this document";
  std::string file_name = path.substr(path.rfind('/') + 1);
  return !file_name.empty() && base::utf8::is_valid(file_name) ? file_name : "a used document";
}

At WsDoc::site(std::size_t line) const {
  return used_at ? At{label(), *used_at, line} : At{std::nullopt, 0, line};
}

ast::Diag WsDoc::diag(std::size_t line, std::string_view message) const {
  Placed placed = site(line).quoted(message);
  return {std::nullopt, std::move(placed.message), placed.line};
}

bool Workspace::is_namespace_member(DocumentIndex doc) const {
  return std::ranges::any_of(
      namespaces, [&](const Namespace& space) { return std::ranges::count(space.docs, doc) > 0; });
}

}  // namespace sorvel::graph::workspace

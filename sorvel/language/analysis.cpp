#include "sorvel/language/analysis.h"

#include <algorithm>
#include <numbers>
#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel/graph/elaborate/elaborate.h"
#include "sorvel/graph/function_table.h"
#include "sorvel/graph/strategy.h"
#include "sorvel/language/api.h"
#include "sorvel/language/names.h"
#include "sorvel/language/scanner.h"
#include "sorvel/language/std_items.h"
#include "sorvel/syntax/concrete.h"
#include "sorvel/syntax/lexer.h"
#include "sorvel/value/fmt.h"

namespace sorvel::language {
namespace {

using graph::workspace::Workspace;

Namespace namespace_of(const graph::workspace::WsDoc& doc) {
  std::string file_name = doc.path.substr(doc.path.rfind('/') + 1);
  return {doc.module ? doc.label() : base::utf8::make_valid(file_name), doc.doc};
}

std::vector<Diagnostic> collect_diagnostics(Analysis& analysis, const Workspace& workspace,
                                            std::span<const ast::Diag> elaboration) {
  Positions& positions = analysis.positions;
  std::vector<Diagnostic> all;
  auto add = [&](const ast::Diag& diag) {
    all.push_back({diag.message, diag.span.value_or(positions.line_range(diag.line))});
  };

  // The parser knows where each syntax error is, and the document has the better words for it. A
  // literal left open words the parse's diagnostics from there on as one, which stands last.
  std::span<const ast::Diag> worded = analysis.syntax_diags;
  for (const norlith::tree::Diag& found : analysis.parse.diags) {
    if (worded.empty()) break;
    Diagnostic& diagnostic =
        all.emplace_back(worded.front().message, word_range(analysis.text, found.offset));
    if (worded.front().line != positions.position(found.offset).line + 1) {
      diagnostic.range = positions.line_range(worded.front().line);
    }
    worded = worded.subspan(1);
  }
  std::ranges::for_each(worded, add);

  std::set<std::pair<std::size_t, std::string_view>> of_syntax;
  for (const ast::Diag& diag : analysis.syntax_diags) of_syntax.emplace(diag.line, diag.message);
  for (const ast::Diag& diag : workspace.diags) {
    if (!of_syntax.contains({diag.line, diag.message})) add(diag);
  }
  std::ranges::for_each(elaboration, add);

  std::ranges::stable_sort(all, {}, [](const Diagnostic& diagnostic) {
    return std::pair(diagnostic.range.start, diagnostic.range.end);
  });
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace

Analysis analyze(std::string_view path, std::string_view text, Depth depth) {
  norlith::parse::Parse parse = parser::parse_source(text);
  ast::Document document = parser::lower_document(parse);
  std::vector<ast::Diag> syntax_diags = document.diags;
  Workspace workspace = graph::workspace::gather(path, std::move(document));
  Analysis analysis{base::utf8::make_valid(path), parse, parse.source(), std::move(syntax_diags),
                    workspace.docs[graph::workspace::root_doc].doc};

  for (const auto& [name, doc] : workspace.docs[graph::workspace::root_doc].aliases) {
    analysis.namespaces.emplace(name, namespace_of(workspace.docs[doc]));
  }

  graph::elaborate::Elaborated elaborated;
  if (depth == Depth::Graph && workspace.diags.empty()) {
    elaborated = graph::elaborate::elaborate(workspace, analysis.graph);
  }
  analysis.symbols = std::move(elaborated.symbols);
  analysis.agents = std::move(elaborated.agents);
  analysis.diagnostics = collect_diagnostics(analysis, workspace, elaborated.diagnostics);
  return analysis;
}

namespace {

std::string doc_paragraph(const ast::Item* item) {
  return item && item->doc ? base::format("\n\n{}", base::trim_end(*item->doc)) : "";
}

std::optional<std::string> markdown_for(const Analysis& analysis, std::string_view name) {
  if (std::optional<Node> declared = declaration(analysis.parse.tree, name)) {
    return code_block(head(*declared)) + doc_paragraph(item_named(*analysis.document, name));
  }
  if (const StdItem* found = std_item(name)) {
    return base::format("{}\n\ntier-1, `{}`{}", code_block(signature(*found->item)),
                        found->file_name, doc_paragraph(found->item));
  }
  if (auto parts = api::describe_parts(name)) return describe_markdown(*parts);
  return std::nullopt;
}

}  // namespace

std::optional<Located> Analysis::hover(std::size_t offset) const {
  std::optional<Located> name = name_at(offset);
  std::optional<std::string> markdown = name ? markdown_for(*this, name->text) : std::nullopt;
  if (!markdown) return std::nullopt;
  return Located{std::move(*markdown), name->range};
}

// What may stand at the cursor: the keys of a configuration, the items of a namespace, or any name.

namespace {

using ast::ItemKind;
using highlight::RunKind;
using Completions = std::vector<Completion>;

/// Each key with its documentation, in the order in which they are offered.
using Keys = std::set<std::pair<std::string_view, std::string_view>>;

Keys builtin_keys(std::string_view name) {
  Keys keys;
  for (const builtins::BuiltinSig& row : builtins::view_sigs(name)) {
    for (const builtins::Param& param : row.config) keys.emplace(param.name, param.doc);
  }
  return keys;
}

std::optional<Node> configured_callee(Node configured) {
  std::optional<Node> target = configured;
  while (target && target->is("config_expression")) target = target->child("target");
  if (!target || target->is("identifier") || target->is("qualified_identifier")) return target;
  return target->is("call_expression") ? target->child("function") : std::nullopt;
}

Keys callee_keys(const ast::Document& document, Node configured) {
  std::optional<Node> callee = configured_callee(configured);
  if (!callee) return {};
  std::string name = dotted(*callee);
  Keys keys = builtin_keys(name);

  const ast::Item* item = item_named(document, name);
  if (!item && std_item(name)) item = std_item(name)->item;
  if (const auto* function = item ? item->kind.as<ItemKind::Function>() : nullptr) {
    for (const ast::NamedExpr& key : function->config) keys.emplace(key.name, "");
  }
  return keys;
}

/// The keys that a configuration of `owner` takes; nothing when such a node owns none.
std::optional<Keys> keys_of(const ast::Document& document, Node owner) {
  if (owner.is("agent")) {
    Keys keys;
    for (const strategy::Key& key : strategy::keys()) keys.emplace(key.name, key.doc);
    return keys;
  }
  if (owner.is("tap_expression")) return builtin_keys("tap");
  if (owner.is("fold_expression")) {
    return Keys{{"max_iter", "the recurrence's bound where no driver or guard ends it"}};
  }
  if (owner.is("config_expression")) return callee_keys(document, owner);
  if (owner.is("function_definition")) return Keys{};
  return std::nullopt;
}

bool states_key(Node map, std::string_view key) {
  return std::any_of(map.children().begin(), map.children().end(), [&](Node entry) {
    std::optional<Node> written = entry.is("map_entry") ? entry.child("key") : std::nullopt;
    return written && written->text() == key;
  });
}

Completions config_completions(const Analysis& analysis, std::size_t offset) {
  std::vector<Node> path = path_to(analysis.parse.tree, offset);
  auto map = std::find_if(path.rbegin(), path.rend(),
                          [](Node node) { return node.is("map") && node.field() == "config"; });
  std::optional<Keys> keys;
  for (auto owner = map; owner != path.rend() && !keys; ++owner) {
    keys = keys_of(*analysis.document, *owner);
  }

  Completions offers;
  for (const auto& [key, doc] : keys.value_or(Keys{})) {
    if (states_key(*map, key)) continue;
    offers.push_back({.label = std::string(key),
                      .documentation = doc.empty() ? std::nullopt : std::optional<std::string>(doc),
                      .insert = base::format("{}: $0", key),
                      .kind = CompletionKind::ConfigKey});
  }
  return offers;
}

std::string placeholder(std::size_t number, std::string_view text) {
  std::string snippet = base::format("${{{}:", number);
  for (char byte : text) {
    if (byte == '}' || byte == '$' || byte == '\\') snippet += '\\';
    snippet += byte;
  }
  return snippet + '}';
}

template <class Params, class Param, class Name>
std::string call_snippet(std::string_view callee, const Params& params, Name Param::*name) {
  std::size_t number = 0;
  auto next = [&](const Param& param) { return placeholder(++number, param.*name); };
  return base::format("{}({})", callee, base::join(params, ", ", next));
}

/// `origin` says where the item comes from, and is empty for the document's own.
Completion item_completion(const ast::Item& item, std::string_view origin) {
  Completion offer{.label = item.name, .documentation = item.doc};
  auto describe = [&](std::string_view what, std::string_view separator) {
    offer.detail = base::format("{}{}{}", what, origin.empty() ? "" : separator, origin);
  };

  if (const auto* function = item.kind.as<ItemKind::Function>()) {
    describe(base::format("({})", parameter_list(*function)), "  ");
    offer.insert = call_snippet(item.name, function->params, &ast::ParamAst::text);
    offer.kind = CompletionKind::Function;
  } else if (item.kind.is<ItemKind::Port>() || item.kind.is<ItemKind::State>()) {
    describe(item.kind.is<ItemKind::Port>() ? "port" : "state", ", ");
    offer.kind = CompletionKind::Port;
  } else if (item.kind.is<ItemKind::Fiber>()) {
    describe("fiber", ", ");
  } else if (!origin.empty()) {
    offer.detail = origin;
  }
  return offer;
}

Completions item_completions(const ast::Document& document, std::string_view origin) {
  Completions offers;
  for (const ast::Item& item : document.items) offers.push_back(item_completion(item, origin));
  return offers;
}

Completions library_completions() {
  Completions offers;
  for (const auto& [name, found] : std_items()) {
    std::string origin = base::format("tier-1, {}", found.file_name);
    Completion& offer = offers.emplace_back(item_completion(*found.item, origin));
    if (offer.kind != CompletionKind::Function) offer.detail = origin;
  }
  return offers;
}

std::string builtin_snippet(std::string_view name) {
  if (const builtins::BuiltinSig* row = builtins::view_sig(name)) {
    return call_snippet(name, row->leading(), &builtins::Param::name);
  }
  const auto& rows = kernel::table::fn_sig(name)->rows;
  if (rows.size() == 0) return base::format("{}($1)", name);
  return call_snippet(name, rows[rows.size() - 1], &kernel::table::Slot::name);
}

Completions builtin_completions() {
  std::set<std::string_view> names;
  for (const builtins::BuiltinSig& row : builtins::view_sigs()) names.insert(row.name);
  for (const kernel::table::FnSig& row : kernel::table::fn_sigs()) names.insert(row.name);

  Completions offers;
  for (std::string_view name : names) {
    offers.push_back({.label = std::string(name),
                      .documentation = describe_markdown(*api::describe_parts(name)),
                      .insert = builtin_snippet(name),
                      .kind = CompletionKind::Builtin});
  }
  return offers;
}

Completions general_completions(const ast::Document& document) {
  static const Completions library = library_completions();
  static const Completions builtin = builtin_completions();

  Completions offers = item_completions(document, "");
  std::set<std::string_view> offered;
  for (const ast::Item& item : document.items) offered.insert(item.name);
  for (const Completions* source : {&library, &builtin}) {
    for (const Completion& offer : *source) {
      if (offered.insert(offer.label).second) offers.push_back(offer);
    }
  }

  offers.push_back({.label = "pi",
                    .detail = fmt::round_trip(std::numbers::pi),
                    .kind = CompletionKind::Constant});
  for (std::string_view keyword : lexer::keywords) {
    offers.push_back({.label = std::string(keyword), .kind = CompletionKind::Keyword});
  }
  return offers;
}

}  // namespace

Completions Analysis::completions(std::size_t offset) const {
  RunKind typing = highlight::typing_at(text, offset);
  if (typing == RunKind::Comment || typing == RunKind::Str || typing == RunKind::Number) return {};
  if (Completions keys = config_completions(*this, offset); !keys.empty()) return keys;

  std::string_view qualifier = namespace_before(text, offset).value_or("");
  if (qualifier == "std") {
    // The name may be standing in a `use` line, where a call does not belong.
    Completions offers = library_completions();
    for (Completion& offer : offers) offer.insert.reset();
    return offers;
  }
  if (auto found = namespaces.find(qualifier); found != namespaces.end()) {
    return item_completions(*found->second.document, found->second.label);
  }
  return typing == RunKind::Space ? Completions{} : general_completions(*document);
}

}  // namespace sorvel::language

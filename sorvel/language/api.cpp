#include "sorvel/language/api.h"

#include <numbers>

#include "base/match.h"
#include "base/text.h"
#include "base/utf8.h"
#include "sorvel/graph/function_table.h"
#include "sorvel/graph/strategy.h"
#include "sorvel/language/std_items.h"
#include "sorvel/present/styled.h"
#include "sorvel/value/fmt.h"

namespace sorvel::api {
namespace {

using builtins::BuiltinSig;
using builtins::Fill;
using builtins::Param;
using kernel::table::FnSig;
using kernel::table::Res;
using Parts = std::vector<DocPart>;
using Sig = DocPart::Sig;
using Line = DocPart::Line;
using Entry = DocPart::Entry;

constexpr std::size_t wrap_columns = 74;

Parts strategy_parts(const strategy::Key& key) {
  std::string head =
      key.zone
          ? base::format(
                "every … : {{ {}: \"…\" }}    # the update's configuration zone, the "
                "author's word",
                key.name)
          : base::format("strategy = {{ {}: \"…\" }}    # the run's word, stated by the runner",
                         key.name);
  Parts parts = {Sig{head}, Line{std::string(key.doc)}};
  for (const strategy::Word& word : key.words) {
    parts.push_back(
        Entry{base::format("\"{}\" ({})", word.name, word.constraint ? "constraint" : "hint"),
              std::string(word.doc)});
  }
  return parts;
}

Parts row_parts(std::span<const BuiltinSig> rows) {
  Parts parts;
  for (const BuiltinSig& row : rows) {
    parts.insert(parts.end(),
                 {pieces(row), Line{"answers " + result_words(row)}, Line{std::string(row.doc)}});
    for (std::span<const Param> params : {row.params, row.config}) {
      for (const Param& param : params) {
        if (!param.doc.empty())
          parts.push_back(Entry{std::string(param.name), std::string(param.doc)});
      }
    }
  }
  return parts;
}

Parts function_parts(const FnSig& function) {
  return {Sig{function.head()}, Line{"answers " + function.res.words()},
          Line{std::string(function.doc.empty() ? "a builtin function" : function.doc)}};
}

Parts library_parts(const language::StdItem& found) {
  const ast::Item& item = *found.item;
  Parts parts = {
      Sig{base::format("{}    # tier-1, {}", language::signature(item), found.file_name)}};
  std::string doc = item.doc.value_or("(no doc string)");
  for (std::string_view line : base::lines(base::trim_end(doc))) {
    parts.push_back(Line{std::string(line)});
  }
  return parts;
}

std::optional<std::string> default_sources(std::span<const ast::ExprPointer> exprs) {
  std::vector<std::string> sources;
  for (const ast::ExprPointer& expr : exprs) {
    std::optional<std::string> source = default_source(*expr);
    if (!source) return std::nullopt;
    sources.push_back(std::move(*source));
  }
  return base::join(sources, ", ");
}

}  // namespace

std::string Sig::one_line() const {
  if (config.empty()) return head + tail;
  return base::format("{} : {{ {} }}{}", head, base::join(config, ", "), tail);
}

std::string Sig::laid_out() const {
  return config.empty() ? head + tail : wrapped(head + " : { ", config, tail);
}

Result<Parts> describe_parts(std::string_view name) {
  if (const strategy::Key* key = strategy::key(name)) return strategy_parts(*key);
  if (auto rows = builtins::view_sigs(name); !rows.empty()) return row_parts(rows);
  if (const FnSig* function = kernel::table::fn_sig(name)) return function_parts(*function);
  if (name == "pi") {
    return Parts{Sig{"pi = " + fmt::round_trip(std::numbers::pi)}, Line{"a constant"}};
  }
  if (const language::StdItem* found = language::std_item(name)) return library_parts(*found);
  return base::fail("`{}` names no builtin, no constant and no tier-1 binding", name);
}

Result<std::string> describe(std::string_view name) {
  Parts parts = TRY(describe_parts(name));
  std::string text;
  for (const DocPart& part : parts) {
    text += base::match(
        part.form, [&](const Sig& sig) { return (text.empty() ? "" : "\n") + sig.laid_out(); },
        [](const Line& line) { return "    " + line.text; },
        [](const Entry& entry) { return base::format("    {}: {}", entry.key, entry.text); });
    text += '\n';
  }
  return text;
}

Sig pieces(const BuiltinSig& row) {
  Sig sig{std::string(row.name)};
  if (!row.leading().empty()) base::append(sig.head, "({})", base::join(row.leading(), ", ", slot));
  for (const Param& param : row.config) sig.config.push_back(slot(param));
  if (row.takes_payload()) sig.tail = base::format(" {{ {} }}", row.params.back().name);
  return sig;
}

std::string result_words(const BuiltinSig& row) {
  if (row.kind != builtins::BuiltinKind::Fn) return Res(Res::View{}).words();
  const FnSig* function = kernel::table::fn_sig(row.name);
  return function ? function->res.words() : Res(Res::Open{}).words();
}

std::string slot(const Param& param) {
  if (param.fill.is<Fill::Required>()) return std::string(param.name);
  std::string fill = base::match(
      param.fill.form, [](Fill::Real real) { return fmt::round_trip(real.value); },
      [](Fill::Int whole) { return std::to_string(whole.value); },
      [](Fill::Str str) { return pretty::quoted(str.text); },
      [](Fill::Bool truth) { return base::format("{}", truth.value); },
      [](Fill::Expr expr) { return base::join(base::words(expr.source), " "); },
      [&](auto) { return std::string(builtins::word(param.fill)); });
  return base::format("{} = {}", param.name, fill);
}

std::string wrapped(std::string_view prefix, std::span<const std::string> items,
                    std::string_view tail) {
  std::vector<std::string> lines = {std::string(prefix)};
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string piece = items[i] + (i + 1 < items.size() ? "," : base::format(" }}{}", tail));
    if (i > 0 && base::utf8::count(lines.back() + piece) > wrap_columns) {
      lines.emplace_back(base::utf8::count(prefix), ' ');
    }
    lines.back() += piece + ' ';
  }
  return base::join(lines, "\n", base::trim_end);
}

std::optional<std::string> default_source(const ast::Expr& expr) {
  using ast::Expr;
  if (const auto* whole = expr.as<Expr::Int>()) return std::to_string(whole->value);
  if (const auto* real = expr.as<Expr::Real>()) return fmt::round_trip(real->value);
  if (const auto* truth = expr.as<Expr::Boolean>()) return base::format("{}", truth->value);
  if (const auto* string = expr.as<Expr::String>()) return pretty::quoted(string->text);
  if (const auto* name = expr.as<Expr::Identifier>()) return name->name;
  if (const auto* minus = expr.as<Expr::UnaryMinus>()) {
    if (auto operand = default_source(*minus->operand)) return "-" + *operand;
  } else if (const auto* list = expr.as<Expr::List>()) {
    if (auto items = default_sources(list->items)) return base::format("[{}]", *items);
  } else if (const auto* call = expr.as<Expr::Call>()) {
    if (auto arguments = default_sources(call->arguments)) {
      return base::format("{}({})", call->function, *arguments);
    }
  }
  return std::nullopt;
}

}  // namespace sorvel::api

namespace sorvel::language {

std::string code_block(std::string_view source) { return base::format("```sorv\n{}\n```", source); }

std::string describe_markdown(std::span<const api::DocPart> parts) {
  enum class Block { None, Code, Prose, List };
  Block open = Block::None;
  std::string markdown;
  auto add = [&](Block block, std::string_view text) {
    if (!markdown.empty()) markdown += block == open && block != Block::Code ? "\n" : "\n\n";
    markdown += text;
    open = block;
  };

  for (const api::DocPart& part : parts) {
    if (const auto* sig = part.as<api::DocPart::Sig>()) {
      add(Block::Code, code_block(sig->one_line()));
    } else if (const auto* entry = part.as<api::DocPart::Entry>()) {
      add(Block::List, base::format("- `{}`: {}", entry->key, base::trim(entry->text)));
    } else if (auto prose = base::trim(part.as<api::DocPart::Line>()->text); !prose.empty()) {
      add(Block::Prose, prose);
    } else {
      open = Block::None;
    }
  }
  return markdown;
}

}  // namespace sorvel::language

#include "sorvel/language/api_dump.h"

#include <algorithm>
#include <numbers>

#include "base/json.h"
#include "base/match.h"
#include "base/text.h"
#include "sorvel/graph/function_table.h"
#include "sorvel/graph/records.h"
#include "sorvel/graph/strategy.h"
#include "sorvel/graph/workspace/library.h"
#include "sorvel/language/api.h"
#include "sorvel/value/fmt.h"

namespace sorvel::api {
namespace {

using ast::ItemKind;
using base::json_quote;
using builtins::BuiltinSig;
using builtins::Fill;
using builtins::Param;

constexpr unsigned dump_version = 9;

struct Member {
  std::string_view key;
  std::string value;
};

std::string member_text(const Member& member) {
  return base::format("\"{}\": {}", member.key, member.value);
}

std::string truth(bool value) { return value ? "true" : "false"; }

std::string text_or_null(const std::optional<std::string>& text) {
  return text ? json_quote(*text) : "null";
}

std::string one_line_object(std::initializer_list<Member> members) {
  return base::format("{{ {} }}", base::join(members, ", ", member_text));
}

template <class Items, class Spell>
std::string one_line_list(const Items& items, Spell spell) {
  return base::format("[{}]", base::join(items, ", ", spell));
}

/// Each item on lines of its own, indented, between the two `brackets`.
template <class Items, class Spell>
std::string block(std::string_view brackets, const Items& items, Spell spell) {
  if (std::empty(items)) return std::string(brackets);
  std::string inside = base::replace_all("\n" + base::join(items, ",\n", spell), "\n", "\n  ");
  return base::format("{}{}\n{}", brackets.front(), inside, brackets.back());
}

std::string object(std::initializer_list<Member> members) {
  return block("{}", members, member_text);
}

template <class Items, class Spell>
std::string list(const Items& items, Spell spell) {
  return block("[]", items, spell);
}

std::string fill_object(const Fill& fill) {
  Member kind = {"kind", json_quote(builtins::word(fill))};
  auto with = [&](const Member& second) { return one_line_object({kind, second}); };
  return base::match(
      fill.form,
      [&](Fill::Real real) {
        return with({"value", fmt::round_trip(real.value)});
      },
      [&](Fill::Int whole) {
        return with({"value", std::to_string(whole.value)});
      },
      [&](Fill::Str str) {
        return with({"value", json_quote(str.text)});
      },
      [&](Fill::Bool flag) {
        return with({"value", truth(flag.value)});
      },
      [&](Fill::Expr expr) {
        return with({"source", json_quote(expr.source)});
      },
      [&](auto) { return one_line_object({kind}); });
}

std::string param_object(const Param& param) {
  return object({{"name", json_quote(param.name)},
                 {"proto", json_quote(param.proto_text())},
                 {"payload", truth(param.payload)},
                 {"choice", one_line_list(param.choices, json_quote)},
                 {"fill", fill_object(param.fill)},
                 {"doc", json_quote(param.doc)}});
}

std::string signature_object(const BuiltinSig& row) {
  auto is_required = [](const Param& param) { return param.fill.is<Fill::Required>(); };
  auto claim = [](builtins::GestureClass gesture) { return json_quote(builtins::word(gesture)); };
  std::string arity =
      one_line_object({{"min", std::to_string(std::ranges::count_if(row.leading(), is_required))},
                       {"max", std::to_string(row.leading().size())}});
  return object({{"ctor", json_quote(row.name)},
                 {"kind", json_quote(builtins::word(row.kind))},
                 {"result", json_quote(result_words(row))},
                 {"doc", json_quote(row.doc)},
                 {"call", json_quote(spelling(row))},
                 {"claims", one_line_list(row.claims, claim)},
                 {"arity", arity},
                 {"cons", list(row.params, param_object)},
                 {"config", list(row.config, param_object)}});
}

/// A builtin that the view table lists is documented there.
std::string_view doc_of(const kernel::table::FnSig& function) {
  const builtins::BuiltinSig* row = builtins::view_sig(function.name);
  return row ? row->doc : function.doc;
}

std::string function_object(const kernel::table::FnSig& function) {
  return one_line_object({{"name", json_quote(function.name)},
                          {"call", json_quote(function.head())},
                          {"result", json_quote(function.res.words())},
                          {"doc", json_quote(doc_of(function))}});
}

/// A parameter of a library function, or a field of a library fiber.
struct Slot {
  std::string name;
  std::optional<std::string> proto;
  ast::ExprPointer fill;  ///< Null when it is required.
};

std::string slot_fill(const Slot& slot) {
  if (!slot.fill) return fill_object(Fill::Required{});
  std::optional<std::string> source = default_source(*slot.fill);
  return source ? fill_object(Fill::Expr{*source}) : one_line_object({{"kind", "\"opaque\""}});
}

std::string slot_object(const Slot& slot) {
  return one_line_object({{"name", json_quote(slot.name)},
                          {"proto", text_or_null(slot.proto)},
                          {"payload", "false"},
                          {"choice", "[]"},
                          {"fill", slot_fill(slot)},
                          {"doc", "null"}});
}

struct StdBinding {
  std::string_view kind;
  bool is_callable = false;
  std::vector<Slot> params = {};
  std::vector<Slot> config = {};
};

StdBinding std_binding(const ItemKind& kind) {
  if (const auto* function = kind.as<ItemKind::Function>()) {
    StdBinding binding{"function", true};
    for (const ast::ParamAst& param : function->params) {
      auto proto = param.fiber ? std::optional(to_string(*param.fiber)) : std::nullopt;
      binding.params.push_back({param.text, proto, param.default_});
    }
    for (const auto& [name, fill] : function->config) binding.config.push_back({name, {}, fill});
    return binding;
  }
  if (const auto* fiber = kind.as<ItemKind::Fiber>()) {
    StdBinding binding{"fiber", true};
    for (const auto& [name, type] : fiber->shape) binding.params.push_back({name, to_string(type)});
    return binding;
  }
  return {kind.is<ItemKind::Port>() || kind.is<ItemKind::State>() ? "port" : "constant"};
}

std::optional<std::string> call_text(std::string_view name, const StdBinding& binding) {
  if (!binding.is_callable) return std::nullopt;
  auto spelled = [](const Slot& slot) {
    return slot.proto ? base::format("{}: {}", slot.name, *slot.proto) : slot.name;
  };
  DocPart::Sig call{base::format("{}({})", name, base::join(binding.params, ", ", spelled))};
  for (const Slot& key : binding.config) call.config.push_back(key.name);
  return call.one_line();
}

std::string binding_object(const ast::Item& item) {
  StdBinding binding = std_binding(item.kind);
  return object({{"name", json_quote(item.name)},
                 {"kind", json_quote(binding.kind)},
                 {"call", text_or_null(call_text(item.name, binding))},
                 {"params", list(binding.params, slot_object)},
                 {"config", list(binding.config, slot_object)},
                 {"doc", text_or_null(item.doc)}});
}

std::string update_object(const ast::AgentAst& update) {
  graph::AgentDef titled{.doc = update.doc, .line = update.line};
  return one_line_object({{"line", std::to_string(update.line)},
                          {"title", json_quote(titled.title(SIZE_MAX))},
                          {"doc", text_or_null(update.doc)}});
}

std::string library_object(const graph::workspace::StdDoc& library) {
  return object({{"file", json_quote(library.file_name)},
                 {"doc", text_or_null(library.doc->doc)},
                 {"bindings", list(library.doc->items, binding_object)},
                 {"updates", list(library.doc->agents, update_object)}});
}

std::string strategy_word_object(const strategy::Word& word) {
  return one_line_object({{"word", json_quote(word.name)},
                          {"role", json_quote(word.constraint ? "constraint" : "hint")},
                          {"doc", json_quote(word.doc)}});
}

std::string strategy_key_object(const strategy::Key& key) {
  return one_line_object({{"name", json_quote(key.name)},
                          {"doc", json_quote(key.doc)},
                          {"zone", truth(key.zone)},
                          {"words", list(key.words, strategy_word_object)}});
}

std::string constant_object(const std::pair<std::string_view, double>& constant) {
  return one_line_object(
      {{"name", json_quote(constant.first)}, {"value", fmt::round_trip(constant.second)}});
}

}  // namespace

std::string dump() {
  const std::pair<std::string_view, double> constants[] = {{"pi", std::numbers::pi}};
  std::string strategy = object({{"sources", R"(["header", "plan-file", "command-line"])"},
                                 {"keys", list(strategy::keys(), strategy_key_object)}});
  std::string text = object({{"schema", "\"vistrel-builtin-api\""},
                             {"version", std::to_string(dump_version)},
                             {"signatures", list(builtins::view_sigs(), signature_object)},
                             {"builtin_fns", list(kernel::table::fn_sigs(), function_object)},
                             {"constants", list(constants, constant_object)},
                             {"std", list(graph::workspace::parsed_std(), library_object)},
                             {"strategy", strategy}});
  // This one comma stands on a line of its own.
  return base::replace_all(text, ",\n  \"strategy\"", "\n,\n  \"strategy\"") + '\n';
}

}  // namespace sorvel::api

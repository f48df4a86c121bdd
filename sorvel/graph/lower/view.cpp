#include "sorvel/graph/lower/view.h"

#include <unordered_map>

#include "base/contains.h"
#include "base/match.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/queries.h"
#include "sorvel/graph/view_table.h"
#include "sorvel/syntax/parser.h"

namespace sorvel::graph::lower {
namespace {

using builtins::BuiltinKind;
using builtins::BuiltinSig;
using builtins::Fill;
using builtins::Param;

/// A frame that a canvas takes from the data of its elements when the call leaves it out.
struct DerivedFrame {
  std::string_view canvas;
  std::size_t position;
  builtins::BuiltinId extent;  ///< The builtin that measures one element along that axis.
};

constexpr DerivedFrame derived_frames[] = {
    {"canvas1d", 0, builtins::BuiltinId::XExtent},
    {"canvas2d", 0, builtins::BuiltinId::XExtent},
    {"canvas2d", 1, builtins::BuiltinId::YExtent},
};

using ParsedDefault = Result<ast::ExprPointer, ast::Diag>;

/// The table writes some defaults as source. They are parsed once for the process.
const ParsedDefault& parsed_default(std::string_view source) {
  static const auto parsed = [] {
    std::unordered_map<std::string_view, ParsedDefault> by_source;
    for (const BuiltinSig& row : builtins::view_sigs()) {
      for (std::span<const Param> params : {row.params, row.config}) {
        for (const Param& param : params) {
          const auto* fill = param.fill.as<Fill::Expr>();
          if (fill && !by_source.contains(fill->source))
            by_source.emplace(fill->source, parser::parse_expr(fill->source));
        }
      }
    }
    return by_source;
  }();
  return parsed.at(source);
}

}  // namespace

NodeId ViewCalls::lower_sig(const BuiltinSig& row, const WrittenCall& call) {
  Result<std::vector<builtins::Bound>> bound =
      builtins::resolve_cons(row, call.arguments.size(), call.payload);
  if (!bound) return context_.refuse(call.line, bound.error());

  // A default reads the parameters before it, as the `fmt(at)` of `labels` does.
  Scope parameters = call.scope.inner();
  Nodes args;
  for (const auto& [param, source, index] : *bound) {
    args.push_back(source == builtins::Bound::Arg
                       ? lowerer_.lower(*call.arguments[index], call.scope, call.line)
                   : source == builtins::Bound::Payload ? lower_payload(call)
                                                        : fill_node(*param, parameters, call.line));
    parameters.bind(param->name, args.back());
  }
  auto config =
      lowerer_.configurations.lower_config(row, call.configs, call.scope, parameters, call.line);
  if (!config) return context_.refused();

  bool admitted = true;
  for (std::size_t i = 0; i < args.size(); ++i)
    admitted &= check_choices(row, row.params[i], args[i], call.line);
  for (std::size_t i = 0; i < config->size(); ++i)
    admitted &= check_choices(row, row.config[i], (*config)[i].node, call.line);
  if (!admitted) return context_.refused();

  if (row.kind == BuiltinKind::Control)
    return context_.refuse(call.line, builtins::control_binder(row.name));
  if (row.kind == BuiltinKind::View) {
    if (!derive_frames(row, args, call.line)) return context_.refused();
    return context_.intern(
        Op::View{std::string(row.name), std::move(args), *std::move(config), {}});
  }
  for (const NamedNode& entry : *config) args.push_back(entry.node);
  // The table's elements and functions are each named for their builtin.
  std::optional<builtins::BuiltinId> builtin = builtins::find_builtin_id(row.name);
  if (!builtin) base::unreachable("an element of the table of views is a builtin");
  return context_.intern(Op::Call{*builtin, std::move(args)});
}

NodeId ViewCalls::lower_payload(const WrittenCall& call) {
  Scope inside = call.zone ? call.zone->inner()
                           : lowerer_.locals.frame(call.payload->locals, call.scope, call.line);
  Nodes items;
  for (const ast::ExprPointer& item : call.payload->items) {
    NodeId node = lowerer_.lower(*item, inside, call.line);
    bool is_row = call.name == "block" && item->is<ast::Expr::List>();
    items.push_back(is_row ? context_.intern(Op::CellList{list_items(context_.graph, node)})
                           : node);
  }
  return context_.intern(Op::List{std::move(items)});
}

NodeId ViewCalls::fill_node(const Param& param, const Scope& parameters, Line line) {
  return base::match(
      param.fill.form, [&](Fill::Absent) { return context_.intern(Op::LeftOut{}); },
      [&](Fill::None) { return context_.intern(Op::None{}); },
      [&](Fill::Required) { return context_.refused(); },
      [&](Fill::Real fill) { return context_.intern(Op::Real{fill.value}); },
      [&](Fill::Int fill) { return context_.intern(Op::Int{fill.value}); },
      [&](Fill::Str fill) { return context_.intern(Op::Str{std::string(fill.text)}); },
      [&](Fill::Bool fill) { return context_.intern(Op::Bool{fill.value}); },
      [&](Fill::Expr fill) {
        const ParsedDefault& parsed = parsed_default(fill.source);
        return parsed ? lowerer_.lower(**parsed, parameters, line)
                      : context_.refuse(line, "the signature's default for `{}`: {}", param.name,
                                        parsed.error().message);
      });
}

/// Only a literal word can be checked here.
bool ViewCalls::check_choices(const BuiltinSig& row, const Param& param, NodeId node, Line line) {
  if (param.choices.empty()) return true;
  bool admitted = true;
  for (NodeId candidate : list_items(context_.graph, node)) {
    const auto* word = context_.graph.as<Op::Str>(candidate);
    if (!word || base::contains(param.choices, word->text)) continue;
    context_.diag(line, "`{}`: `{}` is one of {}, and \"{}\" is none of them", row.name, param.name,
                  param.proto_text(), word->text);
    admitted = false;
  }
  return admitted;
}

bool ViewCalls::derive_frames(const BuiltinSig& row, Nodes& args, Line line) {
  const auto* elements = context_.graph.as<Op::List>(args.back());
  for (const auto& [canvas, position, extent] : derived_frames) {
    if (canvas != row.name || !elements || !context_.graph.is<Op::LeftOut>(args[position]))
      continue;
    if (elements->items.empty()) {
      context_.diag(
          line,
          "`{}`: `{}` defaults to the elements' data box, and this view holds no elements — give "
          "the range explicitly",
          row.name, row.params[position].name);
      return false;
    }
    Nodes spans;
    for (NodeId element : elements->items)
      spans.push_back(context_.intern(Op::Call{extent, {element}}));
    args[position] = context_.intern(
        Op::Call{builtins::BuiltinId::Extent, {context_.intern(Op::List{std::move(spans)})}});
  }
  return true;
}

}  // namespace sorvel::graph::lower

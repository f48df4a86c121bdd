// Calls of the builtins that have a row in the table of views: every parameter gets a node, given
// or defaulted, so that whoever reads the call finds each at its place in the signature.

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
  std::string_view extent;  ///< The builtin that measures one element along that axis.
};

constexpr DerivedFrame derived_frames[] = {
    {"canvas1d", 0, "xextent"},
    {"canvas2d", 0, "xextent"},
    {"canvas2d", 1, "yextent"},
};

using ParsedDefault = Result<ast::ExprPtr, ast::Diag>;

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

NodeId Lowerer::lower_sig(const BuiltinSig& row, const Call& call) {
  Result<std::vector<builtins::Bound>> bound =
      builtins::resolve_cons(row, call.arguments.size(), call.payload);
  if (!bound) return refuse(call.line, bound.error());

  // A default reads the parameters before it, as the `fmt(at)` of `labels` does.
  Scope parameters = call.scope.inner();
  Nodes args;
  for (const auto& [param, source, index] : *bound) {
    args.push_back(source == builtins::Bound::Arg
                       ? lower(*call.arguments[index], call.scope, call.line)
                   : source == builtins::Bound::Payload ? lower_payload(call)
                                                        : fill_node(*param, parameters, call.line));
    parameters.bind(param->name, args.back());
  }
  auto config = lower_config(row, call.configs, call.scope, parameters, call.line);
  if (!config) return refused();

  bool admitted = true;
  for (std::size_t i = 0; i < args.size(); ++i)
    admitted &= check_choices(row, row.params[i], args[i], call.line);
  for (std::size_t i = 0; i < config->size(); ++i)
    admitted &= check_choices(row, row.config[i], (*config)[i].node, call.line);
  if (!admitted) return refused();

  if (row.kind == BuiltinKind::Control)
    return refuse(call.line, builtins::control_binder(row.name));
  if (row.kind == BuiltinKind::View) {
    if (!derive_frames(row, args, call.line)) return refused();
    return intern(Op::View{std::string(row.name), std::move(args), *std::move(config), {}});
  }
  for (const NamedNode& entry : *config) args.push_back(entry.node);
  return intern(Op::Call{std::string(row.name), std::move(args)});
}

NodeId Lowerer::lower_payload(const Call& call) {
  Scope inside =
      call.zone ? call.zone->inner() : locals(call.payload->locals, call.scope, call.line);
  Nodes items;
  for (const ast::ExprPtr& item : call.payload->items) {
    NodeId node = lower(*item, inside, call.line);
    bool is_row = call.name == "block" && item->is<ast::Expr::List>();
    items.push_back(is_row ? intern(Op::CellList{list_items(graph_, node)}) : node);
  }
  return intern(Op::List{std::move(items)});
}

NodeId Lowerer::fill_node(const Param& param, const Scope& parameters, Line line) {
  return base::match(
      param.fill.form, [&](Fill::Absent) { return intern(Op::LeftOut{}); },
      [&](Fill::None) { return intern(Op::None{}); }, [&](Fill::Required) { return refused(); },
      [&](Fill::Real fill) { return intern(Op::Real{fill.value}); },
      [&](Fill::Int fill) { return intern(Op::Int{fill.value}); },
      [&](Fill::Str fill) { return intern(Op::Str{std::string(fill.text)}); },
      [&](Fill::Bool fill) { return intern(Op::Bool{fill.value}); },
      [&](Fill::Expr fill) {
        const ParsedDefault& parsed = parsed_default(fill.source);
        return parsed ? lower(**parsed, parameters, line)
                      : refuse(line, "the signature's default for `{}`: {}", param.name,
                               parsed.error().message);
      });
}

/// Only a literal word can be checked here.
bool Lowerer::check_choices(const BuiltinSig& row, const Param& param, NodeId node, Line line) {
  if (param.choices.empty()) return true;
  bool admitted = true;
  for (NodeId candidate : list_items(graph_, node)) {
    const auto* word = graph_.as<Op::Str>(candidate);
    if (!word || base::contains(param.choices, word->text)) continue;
    diag(line, "`{}`: `{}` is one of {}, and \"{}\" is none of them", row.name, param.name,
         param.proto_text(), word->text);
    admitted = false;
  }
  return admitted;
}

bool Lowerer::derive_frames(const BuiltinSig& row, Nodes& args, Line line) {
  const auto* elements = graph_.as<Op::List>(args.back());
  for (const auto& [canvas, position, extent] : derived_frames) {
    if (canvas != row.name || !elements || !graph_.is<Op::LeftOut>(args[position])) continue;
    if (elements->items.empty()) {
      diag(line,
           "`{}`: `{}` defaults to the elements' data box, and this view holds no elements — give "
           "the range explicitly",
           row.name, row.params[position].name);
      return false;
    }
    Nodes spans;
    for (NodeId element : elements->items)
      spans.push_back(intern(Op::Call{std::string(extent), {element}}));
    args[position] = intern(Op::Call{"extent", {intern(Op::List{std::move(spans)})}});
  }
  return true;
}

}  // namespace sorvel::graph::lower

#include "sorvel/graph/lower/hold.h"

#include <array>

#include "base/contains.h"
#include "base/scope.h"
#include "base/utf8.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/queries.h"
#include "sorvel/graph/wording.h"
#include "sorvel/value/value.h"

namespace sorvel::graph::lower {
namespace {

using ast::Expr;
using builtins::BuiltinId;
using fit::ArgShape;
using fit::Proto;
using value::Value;

/// The builtins that build a value of several components.
constexpr std::array compound_builtins = {BuiltinId::Vec,   BuiltinId::Rot,    BuiltinId::Rgb,
                                          BuiltinId::Hex,   BuiltinId::Site,   BuiltinId::Rgba,
                                          BuiltinId::Covec, BuiltinId::Extent, BuiltinId::Metric};
/// The library's function of that sort.
constexpr std::string_view compound_function = "viewpoint";

/// Whether a lowered call builds a value of several components.
bool builds_compound(const Op::Call& call) {
  std::optional<BuiltinId> builtin = call.builtin();
  if (builtin) return base::contains(compound_builtins, *builtin);
  return call.called.is<Called::Product>() || call.called.is<Called::Constructor>();
}

/// None when `proto` states no fiber.
std::optional<fit::Fit> fiber_fit(const Proto& proto, bool optional) {
  std::optional<fit::StatedFiber> stated = proto.stated_fiber();
  if (!stated) return std::nullopt;
  fit::Fit fit = {.rank = stated->rank,
                  .fiber = stated->fiber,
                  .protocol = proto.is<Proto::Protocol>(),
                  .optional = optional};
  if (const auto* generic = proto.as<Proto::Generic>()) fit.one_of = generic->instances;
  return fit;
}

/// None when `proto` states no fiber.
std::optional<fit::Stated> fit_of(const Proto& proto, const ast::ProtoAst& written,
                                  const Holder& holder) {
  std::optional<fit::Fit> fit = fiber_fit(proto, written.or_none);
  if (!fit) return std::nullopt;
  return fit::Stated{*std::move(fit), to_string(written), holder.subject, holder.place};
}

/// The type written as the argument at `position` of a container's type, as `Real` of `List<Real>`.
const ast::TypeAst& written_arg(const ast::TypeAst& container, std::size_t position) {
  return *container.as<ast::TypeAst::Named>()->args[position].as<ast::TypeArg::Type>();
}

/// A Map or a List whose contents' type states a fiber at some depth, as `Map<Str, Real>` and
/// `List<Map<Str, Real>>` do, holds what it contains to that fiber. None for any other statement.
std::optional<fit::Stated> contents_fit_of(const Proto& proto, const ast::ProtoAst& written,
                                           const Holder& holder) {
  std::vector<fit::Container> within;
  std::vector<std::string> inner;
  const Proto* contents = &proto;
  const ast::TypeAst* type = &written.fiber;
  while (true) {
    if (const auto* map = contents->as<Proto::Map>(); map && map->value) {
      within.push_back(fit::Container::Map);
      contents = map->value.get();
      type = &written_arg(*type, 1);
    } else if (const auto* list = contents->as<Proto::List>(); list && list->item) {
      within.push_back(fit::Container::List);
      contents = list->item.get();
      type = &written_arg(*type, 0);
    } else {
      break;
    }
    inner.push_back(to_string(*type));
  }
  std::optional<fit::Fit> fit =
      within.empty() ? std::nullopt : fiber_fit(*contents, written.or_none);
  if (!fit) return std::nullopt;
  fit->within = std::move(within);
  return fit::Stated{*std::move(fit), to_string(written), holder.subject, holder.place,
                     std::move(inner)};
}

/// What `proto` states of a value, or else of what its containers hold; none when it states
/// neither.
std::optional<fit::Stated> stated_of(const Proto& proto, const ast::ProtoAst& written,
                                     const Holder& holder) {
  std::optional<fit::Stated> stated = fit_of(proto, written, holder);
  return stated ? stated : contents_fit_of(proto, written, holder);
}

std::string shape_refusal(const std::optional<fit::Stated>& stated, const ast::ProtoAst& written,
                          const Holder& holder, ArgShape shape) {
  if (shape.code == ArgShape::None) {
    return base::format(
        "{}: expected `{}`, got `none` (a site that accepts `none` states `{}|None`); the fiber is "
        "stated at {}",
        holder.subject, to_string(written), to_string(written.fiber), holder.place);
  }
  if (!stated) {
    return base::format("{}: expected `{}`, got {}; the fiber is stated at {}", holder.subject,
                        to_string(written), arg_shape_desc(shape), holder.place);
  }
  const value::SumDef* sum = stated->fit.fiber.sum_def();
  return stated->refusal(
      arg_shape_desc(shape),
      sum ? base::format("a value of this fiber holds one of the variants {} and states which",
                         sum->names())
          : "");
}

/// Under the statement of a sum, the product `(A: x)` builds the variant `A`, and so does a generic
/// sum's `Ev(A: x)` when the stated sum is one of its instances.
std::optional<NodeId> as_variant(Graph& graph, const fit::Fit& fit, NodeId node) {
  const value::SumDef* sum = fit.fiber.sum_def();
  const auto* generic = graph.as<Op::Variant>(node);
  if (sum && !fit.rank && fit.one_of.empty() && generic && !generic->generic.empty() &&
      graph.roster(generic->roster).sum_def()->names() == sum->names() &&
      sum->name == generic->generic) {
    return graph.intern(
        Op::Variant{graph.intern_roster(fit.fiber), generic->variant, generic->payload});
  }
  const auto* call = graph.as<Op::Call>(node);
  const auto* product = call ? call->called.as<Called::Product>() : nullptr;
  if (!sum || fit.rank || !product || call->args.size() != 1) return std::nullopt;
  auto variant = sum->variant(head_components(product->head).front());
  if (!variant) return std::nullopt;
  return graph.intern(
      Op::Variant{graph.intern_roster(fit.fiber), variant->index, call->args.front()});
}

std::optional<Value> literal_value(const Op& op) {
  if (const auto* whole = op.as<Op::Int>()) return Value::integer(whole->value);
  if (const auto* real = op.as<Op::Real>()) return Value::real(real->value);
  if (const auto* truth = op.as<Op::Bool>()) return Value::boolean(truth->value);
  if (const auto* text = op.as<Op::Str>()) return Value::str(text->text);
  if (op.is<Op::None>()) return Value::none();
  return std::nullopt;
}

std::optional<Op> literal_op(const Value& value) {
  if (value.is_int()) return Op::Int{value.as_int()};
  if (value.is_real()) return Op::Real{value.as_real()};
  if (value.is_bool()) return Op::Bool{value.as_bool()};
  if (value.is_str()) return Op::Str{value.as_str()};
  if (value.is_none()) return Op::None{};
  return std::nullopt;
}

/// What a port that states `proto` holds, when that is a container or a view.
std::optional<std::string> container_word(const Proto& proto) {
  if (proto.is<Proto::Str>()) return "Str";
  if (proto.is<Proto::Map>()) return "Map";
  if (proto.is<Proto::List>()) return "List";
  if (const auto* view = proto.as<Proto::ViewProtocol>()) return view->name;
  return std::nullopt;
}

/// Not normalised, because the text also names a port.
std::string path_from(std::string_view dir, std::string_view path) {
  if (path.starts_with('/') || dir.empty()) return std::string(path);
  return base::format("{}{}{}", dir, dir.ends_with('/') ? "" : "/", path);
}

/// Whether a binding's text is itself a `load(…)`, and not another name for one.
bool is_load(const Expr& value) {
  const auto* call = value.as<Expr::Call>();
  return call && call->function == "load";
}

}  // namespace

Holder Holder::named(std::string_view name, Line line) {
  return {in_backticks(name), base::format("line {}", line)};
}

NodeId Holds::hold_node(const ast::ProtoAst& written, const Holder& holder, NodeId node,
                        Line line) {
  Result<Proto> proto = lowerer_.prototypes.resolve_proto(written.fiber);
  if (proto) return hold_to(*proto, written, holder, node, line);
  context_.diag(line, "{}: {}", holder.subject, proto.error());
  return node;
}

NodeId Holds::hold_to(const Proto& proto, const ast::ProtoAst& written, const Holder& holder,
                      NodeId node, Line line) {
  ArgShape shape = arg_shape(node);
  if (written.or_none && shape.code == ArgShape::None) return node;

  std::optional<fit::Stated> stated = fit_of(proto, written, holder);
  if (std::optional<NodeId> variant =
          stated ? as_variant(context_.graph, stated->fit, node) : std::nullopt)
    return *variant;
  if (proto.refuses(shape)) {
    context_.diag(line, shape_refusal(stated, written, holder, shape));
    return node;
  }
  if (!stated) stated = contents_fit_of(proto, written, holder);
  if (!stated || states_alike(node, stated->fit)) return node;

  if (std::optional<Value> literal = literal_value(context_.graph.op(node))) {
    Result<Value> held = stated->hold(*literal);
    if (!held) {
      context_.diag(line, held.error());
      return node;
    }
    if (std::optional<Op> folded = literal_op(*held)) return context_.intern(*std::move(folded));
  }

  StatedId statement = context_.graph.intern_stated(*stated);
  NodeId hold =
      context_.intern(Op::Hold{node, context_.graph.intern_fit(std::move(stated->fit), statement)});
  context_.graph.note_site(hold, statement);
  // What the kinds show cannot fit is refused where the statement holds it.
  return context_.note_line(hold, line);
}

NodeId Holds::hold_param(Function function, const ast::ParamAst& param, NodeId node, Line line) {
  if (!param.fiber) return node;
  Result<Proto> proto = lowerer_.prototypes.resolve_proto(param.fiber->fiber);
  if (!proto) return node;  // `check_annotations` has said why.

  Line defined = function.item->line;
  Holder holder = {base::format("`{}` of `{}`", param.text, function.item->name),
                   function.doc == workspace::root_doc
                       ? base::format("line {}", defined)
                       : base::format("{}:{}", context_.docs[function.doc].label, defined)};
  return hold_to(*proto, *param.fiber, holder, node, line);
}

NodeId Holds::hold_binding(std::string_view name, const std::optional<ast::ProtoAst>& written,
                           const Expr& value, NodeId node, Line line) {
  const auto* call = context_.graph.as<Op::Call>(node);
  bool loads = call && call->builtin() == BuiltinId::Load && is_load(value);
  if (written) {
    if (loads) hold_load(name, *written, line);
    return hold_node(*written, Holder::named(name, line), node, line);
  }

  // A load that is stated `Map<_, _>` stays unwrapped, so another name for it is the same node, and
  // need not state it again; a load written again without a kind is reported, once however often
  // it comes.
  if (loads && reported_loads_.insert(node).second) {
    context_.diag(
        line,
        "a `load` binding must state the kind it expects of the file; `{0}` states none — write "
        "`{0}: Array<Real, 2> = load(…)` at the fiber and rank the file holds, or `{0}: Map<_, _> "
        "= load(…)` to read a Map's members as the file states them",
        name);
  }
  return node;
}

void Holds::hold_load(std::string_view name, const ast::ProtoAst& written, Line line) {
  Result<Proto> proto = lowerer_.prototypes.resolve_proto(written.fiber);
  if (!proto ||
      !(proto->is<Proto::Str>() || proto->is<Proto::List>() || proto->is<Proto::ViewProtocol>())) {
    return;
  }
  context_.diag(
      line,
      "`{0}` states `{1}`, and a load gives a field or a single value (a NumPy file) or a Map (a "
      "text table or an HDF5 file) — write `{0}: Array<Real, 2> = load(…)` at the fiber and rank "
      "the file holds, or `{0}: Map<_, _> = load(…)`",
      name, to_string(written));
}

PortSym Holds::lower_port(const ast::Item& item) {
  NodeId initial = lowerer_.lower(*item.value, Scope(), item.line);
  PortSym port = {.init = hold_binding(item.name, item.stated, *item.value, initial, item.line),
                  .state = item.kind.is<ast::ItemKind::State>()};
  if (!item.stated) return port;

  if (Result<Proto> proto = lowerer_.prototypes.resolve_proto(item.stated->fiber)) {
    port.fiber = container_word(*proto);
    if (std::optional<fit::Stated> stated =
            stated_of(*proto, *item.stated, Holder::named(item.name, item.line)))
      port.stated = context_.graph.intern_stated(*std::move(stated));
  }
  return port;
}

bool Holds::states_alike(NodeId node, const fit::Fit& fit) {
  const auto* port = context_.graph.as<Op::Port>(node);
  const ast::Item* item = port ? context_.port_item(port->name) : nullptr;
  if (!item || !item->stated) return false;
  base::ScopedValue declaring(context_.doc, workspace::root_doc);
  Result<Proto> proto = lowerer_.prototypes.resolve_proto(item->stated->fiber);
  if (!proto) return false;
  std::optional<fit::Stated> stated = stated_of(*proto, *item->stated, {});
  return stated && stated->fit == fit;
}

void Holds::hold_guard(NodeId guard, Line line) {
  ArgShape shape = arg_shape(guard);
  if (shape.code == ArgShape::Bool || shape.code == ArgShape::Unread) return;
  context_.diag(line, "an update's guard must be a truth; this guard is {}", arg_shape_desc(shape));
}

void Holds::hold_period(NodeId period, Line line) {
  ArgShape shape = arg_shape(period);
  if (shape.code == ArgShape::None || !Proto(Proto::Fiber{value::Elem::real()}).refuses(shape))
    return;
  context_.diag(
      line,
      "an update's period must be a number of seconds, or `none` to fire as fast as the runner "
      "allows; this period is {}",
      arg_shape_desc(shape));
}

ArgShape Holds::arg_shape(NodeId node) const {
  // What can be written shows the shape of its initial value, of which `none` shows nothing.
  while (const auto* state = context_.graph.as<Op::State>(node)) {
    node = state->initial;
    if (context_.graph.is<Op::None>(node) || context_.graph.is<Op::Port>(node))
      return {ArgShape::Unread};
  }
  const Op& op = context_.graph.op(node);
  if (const auto* port = op.as<Op::Port>()) {
    const ast::Item* item = context_.port_item(port->name);
    return item ? written_shape(*item->value) : ArgShape{ArgShape::Unread};
  }
  if (op.is<Op::Int>()) return {ArgShape::Int};
  if (op.is<Op::Real>()) return {ArgShape::Real};
  if (op.is<Op::Bool>()) return {ArgShape::Bool};
  if (op.is<Op::Str>()) return {ArgShape::Str};
  if (op.is<Op::None>()) return {ArgShape::None};
  if (const auto* list = op.as<Op::List>()) return {ArgShape::List, list->items.size()};
  const auto* call = op.as<Op::Call>();
  bool compound = op.is<Op::Variant>() || (call && builds_compound(*call));
  return {compound ? ArgShape::Compound : ArgShape::Unread};
}

ArgShape Holds::written_shape(const Expr& expr) const {
  if (expr.is<Expr::Int>()) return {ArgShape::Int};
  if (expr.is<Expr::Real>()) return {ArgShape::Real};
  if (expr.is<Expr::Boolean>()) return {ArgShape::Bool};
  if (expr.is<Expr::String>()) return {ArgShape::Str};
  if (const auto* list = expr.as<Expr::List>()) return {ArgShape::List, list->items.size()};
  const auto* call = expr.as<Expr::Call>();
  bool compound = expr.is<Expr::Product>() || expr.is<Expr::VariantCall>() ||
                  (call && is_compound_ctor(call->function));
  return {compound ? ArgShape::Compound : ArgShape::Unread};
}

bool Holds::is_compound_ctor(std::string_view name) const {
  if (context_.graph.declares(name)) return true;
  std::optional<BuiltinId> builtin = builtins::find_builtin_id(name);
  bool compound = builtin ? base::contains(compound_builtins, *builtin) : name == compound_function;
  return compound && !context_.current().def(name);
}

NodeId Holds::lower_load(Exprs arguments, Line line) {
  if (arguments.size() != 1)
    return context_.refuse(line, "`load`: expected 1 argument — write `load(path)`");
  const auto* literal = arguments.front()->as<Expr::String>();
  if (!literal) {
    return context_.refuse(
        line,
        "`load`: the path must be a string literal — the file a document reads is a "
        "property of the document, and the watcher is set up from the text");
  }
  std::string path =
      base::utf8::make_valid(path_from(context_.current().source.dir, literal->text));
  LoadDecl load = {path, "#load:" + path};
  if (!base::contains(loads_, load)) loads_.push_back(load);
  return context_.intern(
      Op::Call{BuiltinId::Load,
               {context_.intern(Op::Str{load.path}), context_.intern(Op::Port{load.port})}});
}

}  // namespace sorvel::graph::lower

#include "sorvel-eval/eval/view/constructors.h"

#include "sorvel-eval/eval/view/block.h"
#include "sorvel-eval/eval/view/canvas.h"
#include "sorvel-eval/eval/view/control.h"

#include "sorvel/graph/wording.h"

namespace sorvel_eval::eval::view {
namespace {

using value::ControlKind;

Result<> collect_controls(std::string_view host, const Value& attached, Controls& controls) {
  if (attached.is_list()) {
    for (const Value& item : attached.as_list()) TRY(collect_controls(host, item, controls));
    return {};
  }
  const ViewVal* view = attached.if_view();
  if (const auto* control = view ? view->as<value::ControlVal>() : nullptr) {
    controls.push_back(*control);
    return {};
  }
  return base::fail("`{}`: `with` must attach a control; this value is {}", host,
                    view ? base::format("a {}", view->kind_word()) : attached.type_name());
}

Result<ViewVal, Halt> text(const Construction& call, Controls controls) {
  TRY(call.check_placing());
  Child color = TRY(call.record("color"));
  value::Placing place = TRY(call.record_placing());
  NodeId shown = call.view.args.front();
  Child child = call.child_of(shown, TRY(call.request.child(shown)));
  return ViewVal{
      ViewVal::Text{std::move(child), std::move(controls), std::move(color), std::move(place)}};
}

struct Host {
  std::string_view name;
  Result<ViewVal, Halt> (*construct)(const Construction&, Controls);
};

constexpr Host hosts[] = {
    {"text", text},         {"block", block},       {"canvas1d", canvas1d},
    {"canvas2d", canvas2d}, {"canvas3d", canvas3d},
};

Result<ViewVal, Halt> construct(const Construction& call) {
  const std::string& name = call.view.name;
  for (ControlKind kind : {ControlKind::Scrub, ControlKind::Hover, ControlKind::Tap,
                           ControlKind::Key, ControlKind::Wheel}) {
    if (name == value::name(kind)) return control(call, kind);
  }
  Controls controls;
  for (NodeId attachment : call.view.attached) {
    TRY(collect_controls(name, TRY(call.request.child(attachment)), controls));
  }
  for (const Host& host : hosts) {
    if (name == host.name) return host.construct(call, std::move(controls));
  }
  return base::fail("unknown view constructor `{}`", name);
}

}  // namespace

EvalResult build(Request& request, const Op::View& view) {
  return value::within_depth(Value::view(TRY(construct({request, view}))));
}

std::optional<NodeId> Construction::option(std::string_view key) const {
  for (const auto& [name, node] : view.named) {
    if (name == key) return node;
  }
  return std::nullopt;
}

Result<void, Halt> Construction::check(std::string_view key, std::string_view protocol,
                                       base::FunctionRef<bool(const Value&)> conforms) const {
  std::optional<NodeId> node = option(key);
  if (!node) return {};
  Value given = TRY(request.child(*node));
  if (conforms(given)) return {};
  return base::fail("`{}`: `{}` must conform to {}, got {}", view.name, key, protocol,
                    given.type_name());
}

Result<void, Halt> Construction::check_scalar(std::string_view key, LeftOut left_out) const {
  return check(key, "Scalar", [&](const Value& given) {
    return given.is_number() || (given.is_absent() && left_out == LeftOut::Admitted);
  });
}

Result<void, Halt> Construction::check_word(std::string_view key, std::string_view one,
                                            std::string_view other) const {
  return check(key, base::format(R"("{}" "{}")", one, other), [&](const Value& given) {
    return given.is_str() && (given.as_str() == one || given.as_str() == other);
  });
}

Result<void, Halt> Construction::check_placing() const {
  for (std::string_view key : {"align", "justify"}) {
    std::optional<NodeId> node = option(key);
    if (!node) continue;
    Value given = TRY(request.child(*node));
    const std::string* word = given.if_str();
    if (word && value::parse_placement(*word)) continue;
    return base::fail(
        R"(`{0}`: `{1}` must be one of "start" "center" "end" "stretch"; this `{1}` is {2})",
        view.name, key, word ? sorvel::graph::in_quotes(*word) : given.type_name());
  }
  return {};
}

Result<Child, Halt> Construction::record(NodeId node) const {
  if (!request.graph.is_open(node)) return Child{node};
  Value now = TRY(request.child(node));
  return Child{node, Child::Val{std::move(now)}};
}

Result<Child, Halt> Construction::record(std::string_view key) const {
  std::optional<NodeId> node = option(key);
  if (!node) base::unreachable("the registry fills it");
  return record(*node);
}

Result<value::Placing, Halt> Construction::record_placing() const {
  Child align = TRY(record("align"));
  Child justify = TRY(record("justify"));
  return value::Placing{std::move(align), std::move(justify)};
}

Child Construction::child_of(NodeId node, const EvalResult& result) const {
  if (result && walked_nothing(node, *result)) return {node, Child::Walk{}};
  if (result && result->is_list() && request.graph.is<Op::Comprehension>(node)) {
    return {node, Child::Walk{result->as_list()}};
  }
  if (!request.graph.is_open(node)) return {node};
  if (result) return {node, Child::Val{*result}};
  return {node, Child::Failed{result.error().text()}};
}

bool Construction::walked_nothing(NodeId node, const Value& value) const {
  return value.is_array() && value.as_array().count() == 0 &&
         request.graph.is<Op::Comprehension>(node);
}

}  // namespace sorvel_eval::eval::view

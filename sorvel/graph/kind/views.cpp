#include "sorvel/graph/kind/views.h"

#include <algorithm>

#include "sorvel/graph/kind/pass.h"

namespace sorvel::graph::kind {
namespace {

using builtins::BuiltinKind;
using builtins::BuiltinSig;

Kind protocol_named(std::string_view name) { return {Case::Protocol{name}}; }

/// The first row of `name` that `fits`, else its last, else null.
template <class Fits>
const BuiltinSig* row_of(std::string_view name, Fits fits) {
  std::span<const BuiltinSig> rows = builtins::view_sigs(name);
  if (rows.empty()) return nullptr;
  return &*std::find_if(rows.begin(), rows.end() - 1, fits);
}

/// The protocol of an element drawn through the samples or points of the kind `data`.
Kind placed_by(const Kind& data) {
  const auto* list = data.as<Case::List>();
  Kind sample = list ? meet_all(*list->items).value_or(Kind{}) : data;
  const auto* of_fiber = sample.as<Case::Elem>();
  if (!of_fiber || (!list && of_fiber->rank == 0)) return {};
  std::optional<std::size_t> width = real_vector_width(of_fiber->elem);
  if (is_real_or_int(of_fiber->elem) || width == 2) return protocol_named("element2d");
  return width == 3 ? protocol_named("element3d") : Kind{};
}

}  // namespace

Kind ViewRules::view(NodeId node, const Op::View& op) {
  pass_.kind_operands(node);
  const BuiltinSig* row =
      row_of(op.name, [&](const BuiltinSig& sig) { return sig.params.size() == op.args.size(); });
  return row ? protocol(*row, op.args) : Kind{};
}

Kind ViewRules::element(builtins::BuiltinId builtin, std::span<const NodeId> args) {
  const BuiltinSig* row = row_of(builtins::builtin_name(builtin), [&](const BuiltinSig& sig) {
    return sig.params.size() + sig.config.size() == args.size();
  });
  return row ? protocol(*row, args) : Kind{};
}

Kind ViewRules::protocol(const BuiltinSig& row, std::span<const NodeId> args) {
  switch (row.kind) {
    case BuiltinKind::View: return protocol_named("view");
    case BuiltinKind::Control: return protocol_named("control");
    case BuiltinKind::Fn: return {};
    case BuiltinKind::BandElement: return protocol_named("element1d");
    case BuiltinKind::Element: break;
  }
  for (std::size_t i = 0; i < row.params.size(); ++i) {
    if (!row.params[i].proto.places_points()) continue;
    return i < args.size() ? placed_by(pass_.kind_of(args[i])) : Kind{};
  }
  return protocol_named("element2d");
}

}  // namespace sorvel::graph::kind

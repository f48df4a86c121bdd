#include "sorvel/kernel/lower/nodes/overrides.h"

#include "sorvel/kernel/kinds/planes.h"
#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/nodes/planes.h"
#include "sorvel/kernel/lower/write_boxes.h"
#include "sorvel/value/read.h"

namespace sorvel::kernel::lower {
namespace {

struct Write {
  std::vector<Ex> coordinates;
  value::Elem fiber;
  Val value;
};

/// Binds `node` to a copy of `base` with these sites stored over it, in order.
void store_sites(Lowering& lowering, NodeId node, NodeId base, std::span<const Write> writes) {
  val::Field field = lowering.bindings.field_of(base);
  std::vector<Ex> planes = alloc_planes(lowering, "t", node, field.count);
  for (std::size_t j = 0; j < planes.size(); ++j) {
    lowering.emitter.emit(
        stmt::Copy{planes[j], field.planes[j], lowering.build.integer(0), field.count});
  }
  for (std::size_t w = 0; w < writes.size(); ++w) {
    const Write& write = writes[w];
    Ex position = locate(lowering, reg_name("", node, {w}), write.coordinates, field.box,
                         FailCode::SiteWrite);
    auto plan = value::embed_plan(lowering.context.elem_of(base), write.fiber);
    if (!plan) base::unreachable("the kind pass decided the fit");
    auto store = [&] {
      store_site(lowering, planes, position,
                 [&](std::size_t j) { return embedded(lowering, write.value, *plan, j); });
    };
    if (may_miss(lowering, field)) {
      lowering.emitter.emit(
          stmt::If{lowering.build.bin(BOp::IGt, field.count, lowering.build.integer(0)),
                   lowering.emitter.scope(store),
                   {}});
    } else {
      store();
    }
  }
  lowering.bindings.bind(node, val::Field{std::move(planes), field.count, field.box, true});
}

/// The writes of an override such as `(0: a, 3: b)`.
std::vector<Write> keyed_writes(Lowering& lowering, NodeId over) {
  const value::ProductDef& members = *lowering.context.elem_of(over).product_def();
  std::vector<Write> writes;
  for (std::size_t m = 0; m < members.fields.size(); ++m) {
    value::CompKey key = value::CompKey::read(members.fields[m].name);
    std::vector<Ex> coordinates;
    for (std::size_t position : *key.positions())
      coordinates.push_back(lowering.build.integer(position));
    std::vector<Ex> leaves;
    for (std::size_t j = members.offset(m); j < members.offset(m + 1); ++j) {
      leaves.push_back(lowering.values.at(over, j));
    }
    writes.push_back({coordinates, members.fields[m].fiber, single_value(std::move(leaves))});
  }
  return writes;
}

}  // namespace

void but(Lowering& lowering, NodeId node, const Op::But& op) {
  if (writes_sites(lowering.context.kinds, node))
    return store_sites(lowering, node, op.base, keyed_writes(lowering, op.over));
  auto sources = kinds::but_sources(lowering.context.elem_of(op.base),
                                    *lowering.context.elem_of(op.over).product_def());
  if (!sources) base::unreachable("the kind pass decided the fit");
  lowering.values.put(node, [&](std::size_t j) {
    kinds::ButSrc source = (*sources)[j];
    if (source.form == kinds::ButSrc::Zero) return lowering.build.real(0.0);
    return source.form == kinds::ButSrc::Keep ? lowering.values.at(op.base, j)
                                              : lowering.values.at(op.over, source.plane);
  });
}

void site_but(Lowering& lowering, NodeId node, const Op::SiteBut& op) {
  std::vector<Write> writes;
  for (const graph::SiteWrite& pair : op.pairs) {
    std::vector<Ex> coordinates;
    for (NodeId key : pair.keys) coordinates.push_back(lowering.values.int_at(key));
    writes.push_back({coordinates, lowering.context.elem_of(pair.value),
                      lowering.bindings.value_of(pair.value)});
  }
  store_sites(lowering, node, op.base, writes);
}

}  // namespace sorvel::kernel::lower

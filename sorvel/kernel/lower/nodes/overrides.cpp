// `but`, over the components of a value and over the sites of a field.

#include "sorvel/kernel/kinds/planes.h"
#include "sorvel/kernel/lower/boxes.h"
#include "sorvel/kernel/lower/nodes/nodes.h"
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
void store_sites(Lo& lo, NodeId node, NodeId base, std::span<const Write> writes) {
  val::Field field = lo.field_of(base);
  std::vector<Ex> planes = alloc_planes(lo, "t", node, field.count);
  for (std::size_t j = 0; j < planes.size(); ++j) {
    lo.emit(stmt::Copy{planes[j], field.planes[j], lo.integer(0), field.count});
  }
  for (std::size_t w = 0; w < writes.size(); ++w) {
    const Write& write = writes[w];
    Ex position =
        locate(lo, reg_name("", node, {w}), write.coordinates, field.box, FailCode::SiteWrite);
    auto plan = value::embed_plan(lo.elem_of(base), write.fiber);
    if (!plan) base::unreachable("the kind pass decided the fit");
    auto store = [&] {
      store_site(lo, planes, position,
                 [&](std::size_t j) { return embedded(lo, write.value, *plan, j); });
    };
    if (may_miss(lo, field)) {
      lo.emit(stmt::If{lo.bin(BOp::IGt, field.count, lo.integer(0)), lo.scope(store), {}});
    } else {
      store();
    }
  }
  lo.bind(node, val::Field{std::move(planes), field.count, field.box, true});
}

/// The writes of an override such as `(0: a, 3: b)`.
std::vector<Write> keyed_writes(Lo& lo, NodeId over) {
  const value::ProductDef& members = *lo.elem_of(over).product_def();
  std::vector<Write> writes;
  for (std::size_t m = 0; m < members.fields.size(); ++m) {
    value::CompKey key = value::CompKey::read(members.fields[m].name);
    std::vector<Ex> coordinates;
    for (std::size_t position : *key.positions()) coordinates.push_back(lo.integer(position));
    std::vector<Ex> leaves;
    for (std::size_t j = members.offset(m); j < members.offset(m + 1); ++j) {
      leaves.push_back(lo.at(over, j));
    }
    writes.push_back({coordinates, members.fields[m].fiber, single_value(std::move(leaves))});
  }
  return writes;
}

}  // namespace

void but(Lo& lo, NodeId node, const Op::But& op) {
  if (writes_sites(lo.kinds, node))
    return store_sites(lo, node, op.base, keyed_writes(lo, op.over));
  auto sources = kinds::but_sources(lo.elem_of(op.base), *lo.elem_of(op.over).product_def());
  if (!sources) base::unreachable("the kind pass decided the fit");
  lo.put(node, [&](std::size_t j) {
    kinds::ButSrc source = (*sources)[j];
    if (source.form == kinds::ButSrc::Zero) return lo.real(0.0);
    return source.form == kinds::ButSrc::Keep ? lo.at(op.base, j) : lo.at(op.over, source.plane);
  });
}

void site_but(Lo& lo, NodeId node, const Op::SiteBut& op) {
  std::vector<Write> writes;
  for (const graph::SiteWrite& pair : op.pairs) {
    std::vector<Ex> coordinates;
    for (NodeId key : pair.keys) coordinates.push_back(lo.int_at(key));
    writes.push_back({coordinates, lo.elem_of(pair.value), lo.value_of(pair.value)});
  }
  store_sites(lo, node, op.base, writes);
}

}  // namespace sorvel::kernel::lower

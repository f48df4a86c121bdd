#include "sorvel-eval/eval/tables.h"

#include <algorithm>
#include <cstring>

#include "sorvel/value/map.h"

namespace sorvel_eval::eval {
namespace {

bool same_bits(const Plane& a, const Plane& b) {
  return a.kind() == b.kind() && a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.bytes()) == 0;
}

/// Stricter than `==`, for which 0.0 is -0.0 and two products may differ in their names.
bool indistinguishable(const Value& a, const Value& b) {
  if (a.is_same(b)) return true;
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const ArrayData& x = a.as_array();
    const ArrayData& y = b.as_array();
    return x.same_box(y) && same_fiber(x.elem(), y.elem()) &&
           std::equal(x.planes().begin(), x.planes().end(), y.planes().begin(), same_bits);
  }
  if (a.is_list()) {
    const Value::List& x = a.as_list();
    const Value::List& y = b.as_list();
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), indistinguishable);
  }
  return a.debug() == b.debug();
}

}  // namespace

const Memo* Knowledge::memo(NodeId node) const {
  if (node.index >= entries.size() || !entries[node.index].memo) return nullptr;
  return &*entries[node.index].memo;
}

const ReadSet& Knowledge::reads(NodeId node) const {
  static const ReadSet nothing;
  return node.index < entries.size() ? entries[node.index].reads : nothing;
}

void Knowledge::remember(NodeId node, Entry entry) {
  if (node.index >= entries.size()) entries.resize(node.index + 1);
  if (is_exhausted(entry.memo->result)) capped.push_back(node);
  entries[node.index] = std::move(entry);
}

void Knowledge::invalidate(PortId port) {
  if (ports[port].alone.empty()) return;
  for (Entry& entry : entries) {
    if (entry.reads.contains(port)) entry.memo.reset();
  }
}

void Knowledge::forget_capped() {
  for (NodeId node : capped) {
    const Memo* known = memo(node);
    if (known && is_exhausted(known->result)) entries[node.index].memo.reset();
  }
  capped.clear();
}

void Knowledge::replace_value(PortId port, std::optional<Value> value) {
  std::optional<Value>& held = ports[port].value;
  if (!held || !value || !indistinguishable(*held, *value)) invalidate(port);
  held = std::move(value);
}

}  // namespace sorvel_eval::eval

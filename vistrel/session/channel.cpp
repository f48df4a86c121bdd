#include "vistrel/session/channel.h"

#include <algorithm>
#include <mutex>

namespace vistrel::session::channel {
namespace {

std::optional<sorvel::kernel::Held::Shape> shape_of(const EvalResult* result) {
  if (!result || !*result) return std::nullopt;
  const Value& value = **result;
  if (value.is_int()) return sorvel::kernel::Held::Shape{sorvel::value::Elem::integer(), 0};
  if (value.is_real()) return sorvel::kernel::Held::Shape{sorvel::value::Elem::real(), 0};
  if (value.is_bool()) {
    return sorvel::kernel::Held::Shape{sorvel::value::Elem::boolean(), 0};
  }
  if (const sorvel::value::ArrayData* array = value.if_array()) {
    return sorvel::kernel::Held::Shape{array->elem(), array->rank()};
  }
  return std::nullopt;
}

}  // namespace

bool DeviceCustody::owns(NodeId node) const {
  std::shared_lock lock(mutex_);
  return nodes_.contains(node);
}

void DeviceCustody::clear() {
  std::unique_lock lock(mutex_);
  nodes_.clear();
}

void DeviceCustody::grant(NodeId node) {
  std::unique_lock lock(mutex_);
  nodes_.insert(node);
}

void DeviceCustody::revoke(NodeId node) {
  std::unique_lock lock(mutex_);
  nodes_.erase(node);
}

std::set<NodeId> DeviceCustody::nodes() const {
  std::shared_lock lock(mutex_);
  return {nodes_.begin(), nodes_.end()};
}

std::optional<sorvel::kernel::Held::Shape> FromSession::in_hand(NodeId node) {
  return shape_of(evaluator_.current(node));
}

std::optional<sorvel::kernel::Held::Shape> FromSession::materialize(NodeId node) {
  wants_.add(node);
  return shape_of(evaluator_.verify_current(graph_, node));
}

}  // namespace vistrel::session::channel

#include "sorvel/value/held.h"

#include "base/checked.h"
#include "sorvel/value/map.h"
#include "sorvel/value/view.h"

namespace sorvel::value {

std::size_t held_bytes(const Value& value) {
  // What an allocator of this system keeps beside each block that it gives.
  constexpr std::size_t block = 16;
  std::size_t bytes = sizeof(Value);
  if (value.is_absent() || value.is_none() || value.is_number() || value.is_bool()) return bytes;
  bytes += block + sizeof(Counted);
  if (const std::string* text = value.if_str()) return bytes + sizeof(std::string) + text->size();
  if (const ArrayData* data = value.if_array()) {
    // As the size check of a field counts it, without fetching one that lies on a device.
    std::size_t planes = data->elem().dim();
    return bytes + sizeof(ArrayData) + planes * (sizeof(Plane) + block) +
           base::saturating_mul(data->count(), planes * sizeof(double));
  }
  if (const Value::List* items = value.if_list()) {
    bytes += sizeof(Value::List) + block;
    for (const Value& item : *items) {
      bytes = base::saturating_add(bytes, item.is_unique() ? held_bytes(item) : sizeof(Value));
    }
    return bytes;
  }
  if (const MapVal* map = value.if_map()) {
    bytes += sizeof(MapVal);
    for (const std::string& key : map->keys()) bytes += sizeof(Value) + sizeof(key) + key.size();
    return bytes;
  }
  return value.is_view() ? bytes + sizeof(ViewVal) : bytes;
}

}  // namespace sorvel::value

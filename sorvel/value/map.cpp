#include "sorvel/value/map.h"

#include <algorithm>

#include "base/text.h"

namespace sorvel::value {

struct MapVal::Unread {
  std::shared_ptr<const MapSource> source;
  std::vector<Member> members;
  std::vector<OnceCell<Result<Value>>> cells;
};

Member Member::of(const Value& value) {
  if (const ArrayData* field = value.if_array(); field && field->rank() > 0) {
    return {Field{field->elem(), field->space()}};
  }
  if (const MapVal* map = value.if_map()) return {Group{map->keys()}};
  return {Small{value}};
}

MapVal::MapVal() = default;
MapVal::MapVal(MapVal&&) noexcept = default;
MapVal& MapVal::operator=(MapVal&&) noexcept = default;
MapVal::~MapVal() = default;

MapVal MapVal::held(std::vector<MapEntry> entries) {
  MapVal map;
  map.keys_.reserve(entries.size());
  map.values_.reserve(entries.size());
  for (MapEntry& entry : entries) {
    map.keys_.push_back(std::move(entry.key));
    map.values_.push_back(std::move(entry.value));
  }
  return map;
}

MapVal MapVal::held(std::vector<std::string> keys, std::vector<Value> values) {
  assert(keys.size() == values.size());
  MapVal map;
  map.keys_ = std::move(keys);
  map.values_ = std::move(values);
  return map;
}

MapVal MapVal::deferred(std::vector<std::pair<std::string, Member>> members,
                        std::shared_ptr<const MapSource> source) {
  MapVal map;
  map.unread_ = std::make_unique<Unread>(std::move(source));
  for (auto& [key, member] : members) {
    auto& cell = map.unread_->cells.emplace_back();
    if (const auto* small = std::get_if<Member::Small>(&member.what)) {
      cell.get([small] { return small->value; });
    }
    map.keys_.push_back(std::move(key));
    map.unread_->members.push_back(std::move(member));
  }
  return map;
}

std::optional<std::size_t> MapVal::position(std::string_view key) const {
  auto found = std::find(keys_.begin(), keys_.end(), key);
  if (found == keys_.end()) return std::nullopt;
  return found - keys_.begin();
}

Member MapVal::member(std::size_t i) const {
  return unread_ ? unread_->members[i] : Member::of(values_[i]);
}

std::string MapVal::quoted_keys() const {
  return base::join(keys_, ", ", [](const std::string& key) { return "`" + key + "`"; });
}

const MapSource* MapVal::source() const { return unread_ ? unread_->source.get() : nullptr; }

const Value* MapVal::held_at(std::size_t i) const {
  if (!unread_) return &values_[i];
  const Result<Value>* read = unread_->cells[i].peek();
  return read && read->has_value() ? &read->value() : nullptr;
}

Result<Value> MapVal::at(std::size_t i) const {
  if (!unread_) return values_[i];
  return unread_->cells[i].get([&]() -> Result<Value> {
    if (!source()) return base::fail("`{}` is held by no source", keys_[i]);
    return source()->read(keys_[i]);
  });
}

std::optional<Result<Value>> MapVal::get(std::string_view key) const {
  std::optional<std::size_t> i = position(key);
  if (!i) return std::nullopt;
  return at(*i);
}

std::vector<MapEntry> MapVal::iter() const {
  std::vector<MapEntry> entries;
  entries.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) {
    if (Result<Value> read = at(i)) entries.push_back({keys_[i], *std::move(read)});
  }
  return entries;
}

std::optional<Result<Value>> MapVal::rows(std::string_view key, std::size_t first,
                                          std::size_t count) const {
  if (!source()) return std::nullopt;
  std::optional<std::size_t> i = position(key);
  if (!i || unread_->cells[*i].peek()) return std::nullopt;
  if (!std::holds_alternative<Member::Field>(unread_->members[*i].what)) return std::nullopt;
  return source()->read_rows(key, first, count);
}

bool operator==(const MapVal& a, const MapVal& b) {
  if (a.keys_ != b.keys_) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    Result<Value> left = a.at(i);
    Result<Value> right = b.at(i);
    if (left.has_value() != right.has_value() || (left && *left != *right)) return false;
  }
  return true;
}

Result<Value> Value::entry(std::string_view key) const {
  const MapVal* map = if_map();
  if (!map) return base::fail("a Str index reads an entry of a Map, and this is {}", type_name());
  if (std::optional<std::size_t> i = map->position(key)) return map->at(*i);
  return base::fail("no key `{}` — this Map holds {}", key, map->quoted_keys());
}

}  // namespace sorvel::value

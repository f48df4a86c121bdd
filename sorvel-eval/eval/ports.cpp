#include "sorvel-eval/eval/ports.h"

#include <algorithm>
#include <atomic>

namespace sorvel_eval::eval {

ReadSet::ReadSet(std::vector<PortId> ports) {
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  if (!ports.empty()) ports_ = std::move(ports);
}

ReadSet ReadSet::united(std::span<const ReadSet> sets) {
  if (sets.empty()) return {};
  const ReadSet& largest = *std::max_element(
      sets.begin(), sets.end(),
      [](const ReadSet& a, const ReadSet& b) { return a.ports().size() < b.ports().size(); });
  std::vector<PortId> ports;
  for (const ReadSet& set : sets) {
    if (set.ports_.get() == largest.ports_.get()) continue;
    for (PortId port : set.ports()) {
      if (!largest.contains(port)) ports.push_back(port);
    }
  }
  if (ports.empty()) return largest;
  ports.insert(ports.end(), largest.ports().begin(), largest.ports().end());
  return ReadSet(std::move(ports));
}

bool ReadSet::contains(PortId port) const {
  return std::binary_search(ports().begin(), ports().end(), port);
}

PortId PortTable::intern(std::string_view name) {
  if (std::optional<PortId> known = id_of(name)) return *known;
  PortId id(ports_.size());
  if (released_.empty()) {
    ports_.emplace_back();
  } else {
    id = released_.back();
    released_.pop_back();
  }
  (*this)[id].name = name;
  ids_.emplace(name, id);
  layout_ = fresh_layout();
  return id;
}

std::optional<PortId> PortTable::id_of(std::string_view name) const {
  auto found = ids_.find(name);
  return found == ids_.end() ? std::nullopt : std::optional(found->second);
}

const Port* PortTable::find(std::string_view name) const {
  std::optional<PortId> id = id_of(name);
  return id ? &(*this)[*id] : nullptr;
}

const Port* PortTable::find_again(std::string_view name, std::size_t& place,
                                  std::uint64_t& layout) const {
  if (place >= ports_.size() || ports_[place].name != name) {
    std::optional<PortId> id = id_of(name);
    if (!id) return nullptr;
    place = id->index;
  }
  layout = layout_;
  return &ports_[place];
}

std::vector<PortId> PortTable::ids() const {
  std::vector<PortId> all;
  for (const auto& [name, id] : ids_) all.push_back(id);
  return all;
}

void PortTable::release(PortId id) {
  ids_.erase((*this)[id].name);
  (*this)[id] = {};
  released_.push_back(id);
  layout_ = fresh_layout();
}

std::uint64_t PortTable::fresh_layout() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

const ReadSet& PortTable::read(PortId id) {
  ReadSet& alone = (*this)[id].alone;
  if (alone.empty()) alone = ReadSet({id});
  return alone;
}

bool PortTable::changed_since(const ReadSet& reads, Generation since) const {
  return std::any_of(reads.ports().begin(), reads.ports().end(),
                     [&](PortId id) { return (*this)[id].stamp > since; });
}

bool PortTable::changed_since(std::string_view prefix, Generation since) const {
  return std::any_of(ports_.begin(), ports_.end(), [&](const Port& port) {
    return port.stamp > since && port.name.starts_with(prefix);
  });
}

std::vector<std::string> PortTable::names(const ReadSet& reads) const {
  std::vector<std::string> names;
  for (PortId id : reads.ports()) names.push_back((*this)[id].name);
  std::sort(names.begin(), names.end());
  return names;
}

ReadSet PortTable::read_set(std::span<const std::string> names) {
  std::vector<ReadSet> sets;
  for (const std::string& name : names) sets.push_back(read(intern(name)));
  return ReadSet::united(sets);
}

}  // namespace sorvel_eval::eval

#include "sorvel-eval/data/provenance.h"

#include <unistd.h>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/hdf5/image.h"
#include "platform/os/draft.h"
#include "platform/os/file.h"
#include "sorvel-eval/data/sha256.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::data::provenance {
namespace {

namespace os = platform::os;
using platform::hdf5::Dataset;
using platform::hdf5::Group;

template <class Record>
struct TextMember {
  const char* name;
  std::string Record::*field;
};

constexpr TextMember<Provenance> run_texts[] = {
    {"document", &Provenance::document}, {"hash", &Provenance::hash},
    {"plan", &Provenance::plan},         {"set", &Provenance::set},
    {"version", &Provenance::version},
};

constexpr TextMember<WatchNote> watch_texts[] = {
    {"destination", &WatchNote::destination},
    {"clock", &WatchNote::clock},
    {"names", &WatchNote::names},
    {"cadence", &WatchNote::cadence},
};

Dataset text_dataset(std::string name, std::string_view text) {
  return Dataset::of_text(std::move(name), base::utf8::make_valid(text));
}

Group watch_group(std::size_t position, const WatchNote& watch) {
  Group group{std::to_string(position)};
  for (auto [name, field] : watch_texts) group.add(text_dataset(name, watch.*field));
  group.add(Dataset::of_integer("count", watch.count));
  group.add(Dataset::of_integer("rows", watch.rows));
  return group;
}

Result<Value> member(const Value& group, std::string_view name, Value::Kind kind) {
  Value held = TRY(group.entry(name));
  if (!held.is(kind)) return base::fail("its record of `{}` holds {}", name, held.type_name());
  return held;
}

Result<std::string> text_member(const Value& group, std::string_view name) {
  return TRY(member(group, name, Value::Kind::Str)).into_str();
}

Result<std::int64_t> count_member(const Value& group, std::string_view name) {
  std::int64_t count = TRY(member(group, name, Value::Kind::Int)).as_int();
  if (count < 0) return base::fail("its record of `{}` holds {}", name, count);
  return count;
}

Result<WatchNote> read_watch(const Value& group) {
  WatchNote watch;
  for (auto [name, field] : watch_texts) watch.*field = TRY(text_member(group, name));
  watch.count = TRY(count_member(group, "count"));
  watch.rows = TRY(count_member(group, "rows"));
  return watch;
}

}  // namespace

std::string hash(std::string_view document, std::span<const std::string> inputs) {
  std::string message(document);
  for (const std::string& path : inputs) {
    message += base::utf8::make_valid(path) + '\0' + os::read_file(path).value_or("");
  }
  return sha256(message);
}

Group provenance_group(const Provenance& provenance) {
  Group group{std::string(group_name)};
  for (auto [name, field] : run_texts) group.add(text_dataset(name, provenance.*field));
  group.add(Dataset::of_real("time", provenance.time));
  if (!provenance.stop.empty()) group.add(text_dataset("stop", provenance.stop));
  if (!provenance.ports.empty())
    group.add(text_dataset("ports", base::join(provenance.ports, " ")));
  if (provenance.tick) {
    group.add(Dataset::of_integer("tick", provenance.tick->tick));
    group.add(Dataset::of_real("at", provenance.tick->at));
  }
  Group watches{"watches"};
  for (const WatchNote& watch : provenance.watches) {
    watches.add(watch_group(watches.members.size(), watch));
  }
  group.add(std::move(watches));
  return group;
}

Result<Provenance> read_provenance(const Value& group) {
  Provenance provenance;
  for (auto [name, field] : run_texts) provenance.*field = TRY(text_member(group, name));
  provenance.time = TRY(member(group, "time", Value::Kind::Real)).as_real();

  auto has = [&](std::string_view name) { return group.as_map().position(name).has_value(); };
  if (has("stop")) provenance.stop = TRY(text_member(group, "stop"));
  if (has("ports")) {
    std::string ports = TRY(text_member(group, "ports"));
    for (std::string_view port : base::words(ports)) provenance.ports.emplace_back(port);
  }
  if (has("tick")) {
    std::int64_t tick = TRY(count_member(group, "tick"));
    provenance.tick = {tick, TRY(member(group, "at", Value::Kind::Real)).as_real()};
  }
  Value watches = TRY(member(group, "watches", Value::Kind::Map));
  for (std::size_t i = 0; i < watches.as_map().size(); ++i) {
    provenance.watches.push_back(TRY(read_watch(TRY(watches.entry(std::to_string(i))))));
  }
  return provenance;
}

Result<> write_file(const std::string& path, const Group& root) {
  TRY(check(root));
  if (path.contains('\0'))
    return base::fail("writing {}: a path cannot hold a NUL character", path);
  TRY(os::make_parent_directories(path));
  const std::string temporary = os::hidden_beside(path, "writing");

  // Syncing here tells a disk that is full from a destination that cannot be replaced.
  bool written = false;
  Result<> placed = os::replace_file_with(path, temporary, [&](int descriptor) -> Result<> {
    TRY(os::write_all(descriptor, TRY(serialize(root))));
    if (fsync(descriptor) != 0) return os::last_error();
    written = true;
    return {};
  });
  if (placed) return {};
  return base::fail("{} {}: {}", written ? "could not place" : "writing", path, placed.error());
}

}  // namespace sorvel_eval::data::provenance

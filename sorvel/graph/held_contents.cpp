#include "sorvel/graph/held_contents.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/scope.h"
#include "base/text.h"
#include "sorvel/value/map.h"
#include "sorvel/value/value.h"

namespace sorvel::graph::fit {
namespace {

using value::Member;
using value::Value;

/// "a Map whose member `a` is a List whose item 0": the way along `path`, as a refusal words it.
std::string way(const Path& path) {
  return base::join(path, " is ", [](const Step& step) {
    return step.container == Container::Map ? base::format("a Map whose member `{}`", step.member)
                                            : base::format("a List whose item {}", step.item);
  });
}

/// How a refusal calls a value, which may stand inside a container.
std::string found_desc(const Value& value) {
  if (value.is_map()) return "a Map";
  if (const Value::List* items = value.if_list()) {
    return arg_shape_desc({ArgShape::List, items->size()});
  }
  return value_desc(value);
}

bool at_leaf(const Stated& stated, const Path& path) {
  return path.size() == stated.fit.within.size();
}

base::Failure refused(const Stated& stated, const Path& path, std::string_view got,
                      std::string_view why) {
  return base::Failure(refused_at(stated, path, got, why));
}

base::Failure misplaced(const Stated& stated, const Path& path, std::string_view got) {
  return base::Failure(misplaced_at(stated, path, got));
}

Result<Value> held_at(const Stated& stated, Path& path, const Value& value);

/// `value` held to the innermost statement, where it stands at `path`.
Result<Value> held_leaf(const Stated& stated, const Path& path, const Value& value) {
  Result<Value> held = stated.fit.fitted(value, stated.inner.back());
  if (!held) [[unlikely]]
    held = refused(stated, path, found_desc(value), held.error());
  return held;
}

/// The `count` values that `value_at` gives, each held in the `container` where `name_step` names
/// its step; none when every one is held as it stands, and so their container is kept whole.
template <class NameStep, class ValueAt>
Result<std::optional<std::vector<Value>>> held_each(const Stated& stated, Path& path,
                                                    Container container, std::size_t count,
                                                    NameStep name_step, ValueAt value_at) {
  std::optional<std::vector<Value>> changed;
  path.push_back({container});
  base::ScopeExit leave([&] { path.pop_back(); });
  bool leaves = at_leaf(stated, path);
  for (std::size_t i = 0; i < count; ++i) {
    const Value& given = value_at(i);
    name_step(path.back(), i);
    Result<Value> held = leaves ? held_leaf(stated, path, given) : held_at(stated, path, given);
    if (!held) return base::Failure(std::move(held).error());
    if (!changed && held->is_same(given)) continue;
    if (!changed) {
      changed.emplace();
      changed->reserve(count);
      for (std::size_t kept = 0; kept < i; ++kept) changed->push_back(value_at(kept));
    }
    changed->push_back(*std::move(held));
  }
  return changed;
}

Result<Value> held_list(const Stated& stated, Path& path, const Value& list) {
  const Value::List& items = list.as_list();
  std::optional<std::vector<Value>> held = TRY(held_each(
      stated, path, Container::List, items.size(), [](Step& step, std::size_t i) { step.item = i; },
      [&](std::size_t i) -> const Value& { return items[i]; }));
  return held ? Value::list(*std::move(held)) : list;
}

/// What the file says of the member at `path`, as it stands once held.
Result<Member> held_member(const Stated& stated, Path& path, const Member& member) {
  if (const auto* field = std::get_if<Member::Field>(&member.what)) {
    std::size_t rank = field->space.rank();
    std::string got = value_desc(field->elem, rank);
    if (!at_leaf(stated, path) && !stated.fit.takes_sites(path.size(), rank)) {
      return misplaced(stated, path, got);
    }
    Result<value::Elem> fiber = stated.fit.held_fiber(field->elem, rank, stated.inner.back());
    if (!fiber) return refused(stated, path, got, fiber.error());
    return Member{Member::Field{*std::move(fiber), field->space}};
  }
  if (const auto* small = std::get_if<Member::Small>(&member.what)) {
    return Member{Member::Small{TRY(held_at(stated, path, small->value))}};
  }
  if (std::holds_alternative<Member::Group>(member.what)) {
    if (at_leaf(stated, path)) {
      return refused(stated, path, "a Map", states_no_fiber("a Map"));
    }
    if (stated.fit.within[path.size()] == Container::Map) return member;
    return misplaced(stated, path, "a Map");
  }
  return base::Failure(stated.refusal(base::format("{} cannot be read", way(path)),
                                      std::get<Member::Refused>(member.what).why));
}

/// The members of a Map that a file holds, each held as it is read.
class HeldSource final : public value::MapSource {
 public:
  HeldSource(Value map, const Stated& stated, Path path)
      : map_(std::move(map)), stated_(stated), path_(std::move(path)) {}

  Result<Value> read(std::string_view key) const override {
    // A key that the held Map lists is one of the file's.
    return held_member_value(key, TRY(*map_.as_map().get(key)));
  }

  Result<Value> read_rows(std::string_view key, std::size_t first,
                          std::size_t count) const override {
    return held_member_value(key, TRY(map_.as_map().source()->read_rows(key, first, count)));
  }

  std::string debug() const override { return "held " + map_.as_map().source()->debug(); }

 private:
  Result<Value> held_member_value(std::string_view key, const Value& member) const {
    Path path = path_;
    path.push_back({Container::Map, std::string(key)});
    return held_at(stated_, path, member);
  }

  Value map_;
  Stated stated_;
  Path path_;  ///< To the Map itself.
};

Result<Value> held_map(const Stated& stated, Path& path, const Value& map) {
  const value::MapVal& members = map.as_map();
  if (!members.source()) {
    std::optional<std::vector<Value>> held = TRY(held_each(
        stated, path, Container::Map, members.size(),
        [&](Step& step, std::size_t i) { step.member = members.key(i); },
        [&](std::size_t i) -> const Value& { return *members.held_at(i); }));
    return held ? Value::map(value::MapVal::held(members.keys(), *std::move(held))) : map;
  }
  std::vector<std::pair<std::string, Member>> described;
  for (std::size_t i = 0; i < members.size(); ++i) {
    path.push_back({Container::Map, members.key(i)});
    Result<Member> member = held_member(stated, path, members.member(i));
    path.pop_back();
    if (!member) return base::Failure(std::move(member).error());
    described.emplace_back(members.key(i), *std::move(member));
  }
  return Value::map(value::MapVal::deferred(std::move(described),
                                            std::make_shared<HeldSource>(map, stated, path)));
}

Result<Value> held_at(const Stated& stated, Path& path, const Value& value) {
  const value::ArrayData* field = value.if_array();
  if (at_leaf(stated, path) || (field && stated.fit.takes_sites(path.size(), field->rank()))) {
    return held_leaf(stated, path, value);
  }
  bool fits = stated.fit.within[path.size()] == Container::Map ? value.is_map() : value.is_list();
  if (fits) return value.is_map() ? held_map(stated, path, value) : held_list(stated, path, value);
  return misplaced(stated, path, found_desc(value));
}

}  // namespace

std::string refused_at(const Stated& stated, const Path& path, std::string_view got,
                       std::string_view why) {
  std::string words = path.empty() ? std::string(got) : base::format("{} is {}", way(path), got);
  return stated.refusal(words, why);
}

std::string misplaced_at(const Stated& stated, const Path& path, std::string_view got) {
  if (path.empty()) return refused_at(stated, path, got, {});
  return refused_at(stated, path, got,
                    base::format("`{}` is stated there", stated.inner[path.size() - 1]));
}

Result<Value> held_contents(const Stated& stated, const Value& value) {
  Path path;
  return held_at(stated, path, value);
}

}  // namespace sorvel::graph::fit

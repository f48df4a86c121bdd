#include "sorvel/graph/held_members.h"

#include <memory>
#include <utility>

#include "sorvel/value/map.h"
#include "sorvel/value/value.h"

namespace sorvel::graph::fit {
namespace {

using value::Member;
using value::Value;

/// The members of a Map that a file holds, each held as it is read.
class HeldSource final : public value::MapSource {
 public:
  HeldSource(Value map, const Stated& stated) : map_(std::move(map)), stated_(stated) {}

  Result<Value> read(std::string_view key) const override {
    // A key that the held Map lists is one of the file's.
    Value member = TRY(*map_.as_map().get(key));
    return stated_.fit.fitted(member, stated_.member);
  }

  Result<Value> read_rows(std::string_view key, std::size_t first,
                          std::size_t count) const override {
    Value rows = TRY(map_.as_map().source()->read_rows(key, first, count));
    return stated_.fit.fitted(rows, stated_.member);
  }

  std::string debug() const override { return "held " + map_.as_map().source()->debug(); }

 private:
  Value map_;
  Stated stated_;
};

base::Failure refused(const Stated& stated, std::string_view key, std::string_view what,
                      std::string_view why) {
  return base::Failure(stated.refusal(base::format("a Map whose member `{}` {}", key, what), why));
}

Result<Value> held_value(const Stated& stated, std::string_view key, const Value& member) {
  Result<Value> held = stated.fit.fitted(member, stated.member);
  if (!held) return refused(stated, key, "is " + value_desc(member), held.error());
  return held;
}

/// What the file says of a member, as it stands once held.
Result<Member> held_member(const Stated& stated, std::string_view key, const Member& member) {
  if (const auto* field = std::get_if<Member::Field>(&member.what)) {
    std::size_t rank = field->space.rank();
    Result<value::Elem> fiber = stated.fit.held_fiber(field->elem, rank, stated.member);
    if (!fiber) return refused(stated, key, "is " + fiber_desc(field->elem, rank), fiber.error());
    return Member{Member::Field{*std::move(fiber), field->space}};
  }
  if (const auto* small = std::get_if<Member::Small>(&member.what)) {
    return Member{Member::Small{TRY(held_value(stated, key, small->value))}};
  }
  if (std::holds_alternative<Member::Group>(member.what)) {
    return refused(stated, key, "is a Map",
                   "a stated fiber describes what one site holds, and a Map states none");
  }
  return refused(stated, key, "cannot be read", std::get<Member::Refused>(member.what).why);
}

}  // namespace

Result<Value> held_members(const Stated& stated, const Value& map) {
  const value::MapVal* members = map.if_map();
  if (!members) return base::Failure(stated.refusal(value_desc(map)));
  if (!members->source()) {
    std::vector<value::MapEntry> entries;
    for (std::size_t i = 0; i < members->size(); ++i) {
      const std::string& key = members->key(i);
      entries.push_back({key, TRY(held_value(stated, key, *members->held_at(i)))});
    }
    return Value::map(value::MapVal::held(std::move(entries)));
  }
  std::vector<std::pair<std::string, Member>> described;
  for (std::size_t i = 0; i < members->size(); ++i) {
    const std::string& key = members->key(i);
    described.emplace_back(key, TRY(held_member(stated, key, members->member(i))));
  }
  return Value::map(
      value::MapVal::deferred(std::move(described), std::make_shared<HeldSource>(map, stated)));
}

}  // namespace sorvel::graph::fit

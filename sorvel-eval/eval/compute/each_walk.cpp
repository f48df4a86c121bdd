#include "sorvel-eval/eval/compute/each_walk.h"

#include "sorvel-eval/eval/compute/walk.h"
#include "sorvel/value/held.h"
#include "sorvel/value/map.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::eval::compute {
namespace {

using Binds = value::SiteElem::Kind;

/// What one binder walks: the Ints or the sites from `start` on, or the List `items`.
struct Plan {
  Binds binds;
  std::size_t length;
  std::int64_t start = 0;
  Value items{};

  static Plan over(Value list) { return {Binds::Value, list.as_list().size(), 0, std::move(list)}; }

  std::int64_t coordinate(std::size_t i) const { return base::wrapping_add(start, i); }

  Value at(std::size_t i) const {
    if (binds == Binds::Value) return items.as_list()[i];
    std::int64_t n = coordinate(i);
    return binds == Binds::Int ? Value::integer(n) : site_value({&n, 1});
  }
};

Result<Value> entries_of(const value::MapVal& map) {
  Value::List entries;
  for (std::size_t i = 0; i < map.size(); ++i) {
    Result<Value> entry = map.at(i);
    if (!entry) return base::fail("`{}`: {}", map.key(i), entry.error());
    entries.push_back(Value::list({Value::str(map.key(i)), *std::move(entry)}));
  }
  return Value::list(std::move(entries));
}

Result<Plan> plan_of(const Value& collection) {
  if (collection.is_int() && collection.as_int() >= 0) {
    return Plan{Binds::Int, static_cast<std::size_t>(collection.as_int())};
  }
  if (const auto* range = collection.if_range()) {
    return Plan{Binds::Int, length_of(*range), range->start};
  }
  if (collection.is_list()) return Plan::over(collection);
  if (auto box = TRY(value::box_of(collection))) {
    if (box->rank() == 1) return Plan{Binds::Site, box->count(), box->start[0]};
    return base::fail(
        "`each` walks a List or a 1-D range/box; a multi-axis box builds a field with `for`");
  }
  if (collection.is_array()) {
    return base::fail("`each` walks a List or a 1-D range/box; a field is walked with `for`");
  }
  if (collection.is_map()) return Plan::over(TRY(entries_of(collection.as_map())));
  return base::fail(
      "`each` must walk a List, a 1-D range/box, a Map, or a bare range; this value is {}",
      collection.type_name());
}

/// `names` counts those of the pattern that binds a Map's entry.
Result<> require_pair(std::optional<std::size_t> names) {
  if (!names) {
    return base::fail(
        "`each` over a Map binds an entry as the pair `(k, v)` — write `each (k, v) in m {{ … }}` "
        "for the key beside the value, `each k in keys(m) {{ … }}` for the keys, or `each v in "
        "values(m) {{ … }}` for the values");
  }
  if (names == 2) return {};
  return base::fail(
      "`each` over a Map binds an entry as the pair `(k, v)`, the key beside the value, and this "
      "pattern binds {} names — write `each (k, v) in m {{ … }}`",
      *names);
}

/// One for each binder, and all of one length.
Result<base::SmallVector<Plan, 2>> plans_of(const Op::Comprehension& header, const Value& domain) {
  if (header.binders.size() == 1 && domain.is_map()) TRY(require_pair(header.binders.front()));
  base::SmallVector<Plan, 2> plans;
  for (const Value& collection : TRY(collections_of(header, domain))) {
    plans.push_back(TRY(plan_of(collection)));
  }
  for (std::size_t k = 1; k < plans.size(); ++k) {
    if (plans[k].length == plans.front().length) continue;
    return base::fail(
        "`each`: a lockstep walk runs over collections of one length, and these differ — the "
        "first holds {} element(s) where collection {} holds {}",
        plans.front().length, k + 1, plans[k].length);
  }
  return plans;
}

/// Collects the answers, which are all values or all views. Among views, `none` is left out.
class Answers {
 public:
  Result<> place(Value answer, std::size_t entry) {
    if (answer.is_none()) {
      if (holds_ != Holds::Views) items_.push_back(std::move(answer));
      return {};
    }
    Holds sort = is_figure(answer) ? Holds::Views : Holds::Values;
    if (holds_ == Holds::Values && sort == Holds::Views) {
      return base::fail(
          "`each`: the walk must return all values or all views; entry {} returned a view after {} "
          "value(s)",
          entry, items_.size());
    }
    if (holds_ == Holds::Views && sort == Holds::Values) {
      return base::fail("`each`: the walk produces elements, and entry {} answered {}", entry,
                        answer.type_name());
    }
    if (holds_ == Holds::OnlyNone && sort == Holds::Views) items_.clear();
    holds_ = sort;
    items_.push_back(std::move(answer));
    return {};
  }

  Result<Value> finish() && { return value::within_depth(Value::list(std::move(items_))); }

 private:
  enum class Holds : std::uint8_t { OnlyNone, Values, Views };

  Holds holds_ = Holds::OnlyNone;
  Value::List items_;
};

}  // namespace

EvalResult each_node(Request& request, const Op::Comprehension& header) {
  auto plans = TRY(plans_of(header, TRY(request.child(header.domain))));
  const Plan& first = plans.front();
  bool by_coordinate = plans.size() == 1 && first.binds != Binds::Value;

  SiteWalk walk(request, header);
  value::SiteFrame& frame = walk.frame();
  frame.coords = {0};
  frame.elems.resize(plans.size(), {by_coordinate ? first.binds : Binds::Value});
  Answers answers;
  for (std::size_t i = 0; i < first.length; ++i) {
    if (by_coordinate) {
      frame.coords[0] = first.coordinate(i);
    } else {
      for (std::size_t k = 0; k < plans.size(); ++k) frame.elems[k].value = plans[k].at(i);
    }
    Value answer = TRY(walk.visit(header.body, first.length - i));
    // As in `for`, a body that refuses at once says more than the size would.
    if (i == 0) TRY(base::checked_size("this List", {first.length}, value::held_bytes(answer)));
    TRY(answers.place(std::move(answer), i));
  }
  return std::move(answers).finish();
}

}  // namespace sorvel_eval::eval::compute

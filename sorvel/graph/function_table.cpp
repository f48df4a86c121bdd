#include "sorvel/graph/function_table.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/match.h"
#include "base/text.h"

namespace sorvel::kernel::table {
namespace {

using graph::kind::Case;
using graph::kind::Kind;
using value::Elem;
using value::ElemKind;
using Arguments = std::span<const Kind>;
using Fiber = std::optional<Elem>;

Kind text_kind() { return {Case::Str{}}; }

Kind argument(Arguments arguments, std::size_t position) {
  return position < arguments.size() ? arguments[position] : Kind{};
}

std::optional<std::size_t> rank_of(const Kind& kind) {
  if (const auto* of_fiber = kind.as<Case::Elem>()) return of_fiber->rank;
  return kind.is<Case::List>() ? std::optional<std::size_t>(1) : std::nullopt;
}

std::optional<std::size_t> result_rank(Rank rank, Arguments arguments) {
  if (rank.rule == Rank::Stated) return rank.number;
  if (rank.rule == Rank::OfArgument) return rank_of(argument(arguments, rank.number));
  if (rank.rule == Rank::CommonOrZero && arguments.size() < 2) return 0;
  std::optional<std::size_t> common = 0;
  for (const Kind& kind : arguments) {
    std::optional<std::size_t> own = rank_of(kind);
    common = common && own ? graph::kind::common_rank(*common, *own) : std::nullopt;
  }
  return common;
}

Kind at_rank(Fiber fiber, Rank rank, Arguments arguments) {
  std::optional<std::size_t> number = result_rank(rank, arguments);
  return fiber && number ? Kind::of(*std::move(fiber), *number) : Kind{};
}

Fiber lifted(Lift lift, const Elem& fiber) {
  if (lift == Lift::Same) return fiber;
  if (!graph::kind::is_number(lift == Lift::Widen ? fiber.leaf() : fiber)) return std::nullopt;
  if (lift == Lift::Real || lift == Lift::Analytic) {
    if (!fiber.is(ElemKind::Complex)) return Elem::real();
    return lift == Lift::Analytic ? Fiber(fiber) : Fiber();
  }
  ElemKind becomes_real = lift == Lift::Widen ? ElemKind::Int : ElemKind::Complex;
  return fiber.is(becomes_real) ? Elem::real() : fiber;
}

Kind met_kind(const Res::Met& rule, Arguments arguments) {
  Fiber met;
  for (std::size_t position = 0; position < arguments.size(); ++position) {
    if (!rule.of.empty() && std::ranges::count(rule.of, position) == 0) continue;
    Fiber fiber = fiber_of(arguments[position]);
    met = fiber && met ? graph::kind::meet_elem(*met, *fiber) : fiber;
    if (!met) return {};
  }
  return met ? at_rank(lifted(rule.lift, *met), rule.rank, arguments) : Kind{};
}

Fiber fixed_fiber(Out out, Arguments arguments) {
  auto provided_all = [&](auto accepts, Elem fiber) -> Fiber {
    for (const Kind& kind : arguments) {
      if (Fiber own = fiber_of(kind); !own || !accepts(*own)) return std::nullopt;
    }
    return fiber;
  };
  auto is_int = [](const Elem& fiber) { return fiber.is(ElemKind::Int); };
  std::size_t count = arguments.size();
  Fiber first = fiber_of(argument(arguments, 0));
  std::optional<std::size_t> width = first ? graph::kind::real_vector_width(*first) : std::nullopt;
  switch (out) {
    case Out::Real: return Elem::real();
    case Out::Int: return Elem::integer();
    case Out::Bool: return Elem::boolean();
    case Out::Complex: return Elem::complex();
    case Out::Color: return Elem::color();
    case Out::Vector:
      return provided_all(graph::kind::is_real_or_int, Elem::vec_of(Elem::real(), count));
    case Out::Site: return provided_all(is_int, Elem::site(count));
    case Out::Extent: return provided_all(is_int, Elem::extent(count));
    case Out::Mat:
      if (!width) return std::nullopt;
      return provided_all([&](const Elem& row) { return row == *first; }, Elem::mat(count, *width));
    case Out::Transposed:
      if (!first || !first->is(ElemKind::Mat) || count != 1) return std::nullopt;
      return Elem::mat(first->columns(), first->rows());
    case Out::Diagonal: {
      const Kind given = argument(arguments, 0);
      const auto* list = given.as<Case::List>();
      bool numbers = list && count == 1 && !list->items->empty() &&
                     std::ranges::all_of(*list->items, [](const Kind& item) {
                       return item.single() && graph::kind::is_real_or_int(*item.single());
                     });
      // One kind may stand for every item of a List whose length the text does not fix.
      if (!numbers || list->items->size() == 1) return std::nullopt;
      return Elem::mat(list->items->size(), list->items->size());
    }
    case Out::Rot:
      if (first && graph::kind::is_real_or_int(*first)) return Elem::so2();
      return width == 3 ? Elem::so3() : Fiber();
    case Out::Space:
    case Out::Shape: break;
  }
  return std::nullopt;
}

Kind grown_kind(const Kind& sequence, Kind item) {
  if (const auto* list = sequence.as<Case::List>()) {
    std::vector<Kind> items = *list->items;
    items.push_back(std::move(item));
    return Kind::list(std::move(items));
  }
  const auto* field = sequence.as<Case::Elem>();
  if (!field || field->rank != 1 || !item.single()) return {};
  Fiber met = graph::kind::meet_elem(field->elem, *item.single());
  return met ? Kind::of(*std::move(met), 1) : Kind{};
}

Kind display_kind(const Kind& shown) {
  if (shown.is<Case::Str>() || shown.is<Case::Range>() || shown.is<Case::None>())
    return text_kind();
  if (const auto* list = shown.as<Case::List>()) {
    return Kind::list(std::vector(list->items->size(), text_kind()));
  }
  const auto* of_fiber = shown.as<Case::Elem>();
  if (!of_fiber) return {};
  const Elem& fiber = of_fiber->elem;
  bool is_plain_number = graph::kind::is_real_or_int(fiber);
  if (of_fiber->rank == 0 &&
      (is_plain_number || fiber.leaf().is(ElemKind::Real) || graph::kind::space_rank(fiber))) {
    return text_kind();
  }
  bool as_run = is_plain_number || fiber.is(ElemKind::Complex) || fiber.is(ElemKind::Vec);
  return as_run ? Kind::list({text_kind()}) : Kind{};
}

std::string rank_words(Rank rank) {
  switch (rank.rule) {
    case Rank::Stated: return rank.number == 0 ? "" : base::format(" at rank {}", rank.number);
    case Rank::Common: return " at its arguments' rank";
    case Rank::CommonOrZero:
      return " at rank 0 over one argument, and at its arguments' rank over two";
    case Rank::OfArgument: return base::format(" at argument {}'s rank", rank.number);
  }
  base::unreachable("every rank rule has its words");
}

std::string met_words(const Res::Met& rule) {
  constexpr std::string_view lifts[] = {"fiber", "fiber over ℝ", "fiber over ℝ or ℂ",
                                        "fiber, a whole number over ℝ", "magnitude"};
  std::string whose = rule.of.empty() ? "its arguments'" : "those arguments'";
  if (rule.of.size() == 1) whose = base::format("argument {}'s", rule.of.front());
  return base::format("{} {}{}", whose, lifts[static_cast<std::size_t>(rule.lift)],
                      rank_words(rule.rank));
}

std::string fixed_words(const Res::Fixed& rule) {
  constexpr std::string_view outs[] = {"Real",
                                       "Int",
                                       "Bool",
                                       "Complex",
                                       "Color",
                                       "Vector<Real, k>",
                                       "Site<k>",
                                       "Extent<k>",
                                       "Mat<n, m>",
                                       "Mat<m, n> of a Mat<n, m>",
                                       "Mat<n, n> of a List of n numbers",
                                       "the rotation its argument names",
                                       "Space<k>",
                                       "Extent<k>"};
  return base::format("{}{}", outs[static_cast<std::size_t>(rule.out)], rank_words(rule.rank));
}

}  // namespace

std::optional<Kind> Res::apply(Arguments arguments) const {
  using Answer = std::optional<Kind>;
  return base::match(
      form, [&](Same rule) -> Answer { return argument(arguments, rule.arg); },
      [&](const Met& rule) -> Answer { return met_kind(rule, arguments); },
      [&](Fixed rule) -> Answer {
        if (rule.out == Out::Space || rule.out == Out::Shape) return std::nullopt;
        return at_rank(fixed_fiber(rule.out, arguments), rule.rank, arguments);
      },
      [&](Component rule) -> Answer {
        return argument(arguments, rule.arg).component(value::CompKey::named(rule.component));
      },
      [&](Grown rule) -> Answer {
        return grown_kind(argument(arguments, rule.seq), argument(arguments, rule.item));
      },
      [&](Text rule) -> Answer { return display_kind(argument(arguments, rule.arg)); },
      [](Str) -> Answer { return text_kind(); },
      [](StrList) -> Answer { return Kind::list({text_kind()}); },
      [](Refusal) -> Answer { return Kind{Case::Refused{}}; },
      [](View) -> Answer { return std::nullopt; }, [](Open) -> Answer { return Kind{}; });
}

std::string Res::words() const {
  return base::match(
      form, [](Same rule) { return base::format("argument {}'s own kind", rule.arg); },
      [](const Met& rule) { return met_words(rule); }, [](Fixed rule) { return fixed_words(rule); },
      [](Component rule) {
        return base::format("argument {}'s `{}` component", rule.arg, rule.component);
      },
      [](Grown rule) { return base::format("argument {} grown by one", rule.seq); },
      [](Text rule) { return base::format("the display text of argument {}", rule.arg); },
      [](Str) -> std::string { return "one Str"; },
      [](StrList) -> std::string { return "a List of Str"; },
      [](Refusal) -> std::string { return "a stated refusal"; },
      [](View) -> std::string { return "the view protocol its arguments state"; },
      [](Open) -> std::string { return "no stated kind — the value decides"; });
}

bool FnSig::accepts(std::size_t count) const {
  return std::ranges::count(rows, count, &Row::size) > 0 ||
         (rows.back().size() <= count && count <= max);
}

const Slot& FnSig::slot(std::size_t count, std::size_t position) const {
  const Row* row = std::ranges::find(rows, count, &Row::size);
  if (row == rows.end()) row = &rows.back();
  return position < row->size() ? (*row)[position] : row->back();
}

std::string FnSig::head() const {
  std::string names = base::join(rows.back(), ", ", [](const Slot& slot) { return slot.name; });
  return base::format("{}({}{})", name, names, rows.back().size() < max ? ", …" : "");
}

std::string FnSig::arities() const {
  std::string counts =
      base::join(rows, " or ", [](const Row& row) { return std::to_string(row.size()); });
  if (max == unbounded) return counts + " and up";
  return max == 0 ? counts : base::format("{} to {}", counts, max);
}

const FnSig* fn_sig(std::string_view name) {
  std::optional<builtins::BuiltinId> id = builtins::find_builtin_id(name);
  return id ? &fn_sig(*id) : nullptr;
}

std::optional<Elem> fiber_of(const Kind& kind) {
  if (const auto* of_fiber = kind.as<Case::Elem>()) return of_fiber->elem;
  const auto* list = kind.as<Case::List>();
  std::optional<Kind> item = list ? graph::kind::meet_all(*list->items) : std::nullopt;
  return item && item->single() ? Fiber(*item->single()) : std::nullopt;
}

}  // namespace sorvel::kernel::table

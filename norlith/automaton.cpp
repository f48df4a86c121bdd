// Glushkov's construction followed by the subset construction. A position is one occurrence of a
// character or class in the pattern, and a state is the set of positions that may be read next.
#include "norlith/automaton.h"

#include <algorithm>
#include <string>

#include "base/utf8.h"

namespace norlith::pattern {
namespace {

using Kind = Pat::Kind;

/// A sorted set of position numbers. A string keeps the usual few without allocating.
using Positions = std::u16string;

/// The position after the whole pattern: a state that holds it accepts.
constexpr char16_t finish = 0;

void add_all(Positions& set, const Positions& more) {
  for (char16_t position : more) {
    auto place = std::ranges::lower_bound(set, position);
    if (place == set.end() || *place != position) set.insert(place, position);
  }
}

/// How the matches of a part of the pattern begin and end.
struct Fringe {
  Positions first = {};
  Positions last = {};
  bool matches_empty = false;
};

struct Position {
  const Pat::Shape* shape;
  Positions follow = {};
};

class PositionGraph {
 public:
  explicit PositionGraph(const Pat& pattern) : positions_{{nullptr}} {
    Fringe whole = add(pattern.shape());
    append(whole, {.first = {finish}});
    initial_ = whole.first;
  }

  const Positions& initial() const { return initial_; }

  Positions after(const Positions& state, char32_t character) const {
    Positions next;
    for (char16_t number : state) {
      const Position& position = positions_[number];
      if (number != finish && admits(*position.shape, character)) add_all(next, position.follow);
    }
    return next;
  }

  /// The characters at which some position's verdict may change.
  std::vector<char32_t> run_starts() const {
    std::vector<char32_t> starts{0, U'\n', U'\n' + 1};
    for (const Position& position : std::span(positions_).subspan(1)) {
      const Pat::Shape& shape = *position.shape;
      if (shape.kind == Kind::Ch) {
        starts.insert(starts.end(), {shape.character, shape.character + 1});
      }
      for (const ClassItem& item : shape.items) {
        starts.insert(starts.end(), {item.low, item.high + 1});
      }
    }
    std::ranges::sort(starts);
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
  }

 private:
  Fringe add(const Pat::Shape& shape) {
    Fringe fringe;
    switch (shape.kind) {
      case Kind::Ch:
      case Kind::Any:
      case Kind::Class:
        fringe.first = fringe.last = {static_cast<char16_t>(positions_.size())};
        positions_.push_back({&shape});
        break;
      case Kind::Seq:
        fringe.matches_empty = true;
        for (const Pat& part : shape.parts) append(fringe, add(part.shape()));
        break;
      case Kind::Alt:
        for (const Pat& part : shape.parts) {
          Fringe alternative = add(part.shape());
          add_all(fringe.first, alternative.first);
          add_all(fringe.last, alternative.last);
          fringe.matches_empty |= alternative.matches_empty;
        }
        break;
      case Kind::Star:
      case Kind::Plus:
      case Kind::Opt:
        fringe = add(shape.parts.front().shape());
        if (shape.kind != Kind::Opt) link(fringe.last, fringe.first);
        fringe.matches_empty = shape.kind != Kind::Plus;
        break;
    }
    return fringe;
  }

  void append(Fringe& head, const Fringe& tail) {
    link(head.last, tail.first);
    if (head.matches_empty) add_all(head.first, tail.first);
    if (!tail.matches_empty) head.last.clear();
    add_all(head.last, tail.last);
    head.matches_empty &= tail.matches_empty;
  }

  void link(const Positions& from, const Positions& to) {
    for (char16_t position : from) add_all(positions_[position].follow, to);
  }

  std::vector<Position> positions_;
  Positions initial_;
};

}  // namespace

bool admits(const Pat::Shape& shape, char32_t character) {
  if (shape.kind == Kind::Ch) return character == shape.character;
  if (shape.kind == Kind::Any) return character != U'\n';
  bool listed = std::ranges::any_of(shape.items, [&](const ClassItem& item) {
    return item.low <= character && character <= item.high;
  });
  return listed != shape.negated;
}

Automaton::Automaton(const Pat& pattern) {
  PositionGraph graph(pattern);
  runs_ = graph.run_starts();
  for (std::size_t run = 0; run < runs_.size() && runs_[run] < ascii_columns_.size(); ++run) {
    std::fill(ascii_columns_.begin() + runs_[run], ascii_columns_.end(), run + 1);
  }

  std::vector<Positions> states{Positions()};
  auto row_of = [&](const Positions& state) {
    auto index = static_cast<std::size_t>(std::ranges::find(states, state) - states.begin());
    if (index == states.size()) states.push_back(state);
    return static_cast<std::uint32_t>(index * (runs_.size() + 1));
  };
  start_ = row_of(graph.initial());
  for (std::size_t index = 0; index < states.size(); ++index) {
    table_.push_back(states[index].starts_with(finish));
    for (char32_t first : runs_) table_.push_back(row_of(graph.after(states[index], first)));
  }
}

Automaton::Continuation Automaton::after_run(const std::bitset<128>& run) const {
  Continuation continuation;
  std::vector<std::uint32_t> reached{start_};
  for (std::size_t next = 0; next < reached.size(); ++next) {
    std::uint32_t row = reached[next];
    continuation.may_end |= table_[row] != 0;
    for (std::size_t byte = 0; byte < ascii_columns_.size(); ++byte) {
      std::uint32_t target = table_[row + ascii_columns_[byte]];
      if (target == dead) continue;
      continuation.ascii.set(byte);
      if (run.test(byte) && std::ranges::find(reached, target) == reached.end()) {
        reached.push_back(target);
      }
    }
  }
  return continuation;
}

Automaton::Wide Automaton::wide_at(std::string_view text, std::size_t position) const {
  auto [character, length] = base::utf8::decode(text, position);
  auto column = std::ranges::upper_bound(runs_, character) - runs_.begin();
  return {static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(length)};
}

}  // namespace norlith::pattern

#include "norlith/engine/openings.h"

#include <algorithm>
#include <bitset>
#include <limits>

#include "base/result.h"
#include "norlith/automaton.h"
#include "norlith/engine/program.h"

namespace norlith::parse {
namespace {

using pattern::Pat;
using Code = Step::Code;

constexpr Opening anything{ByteSet::all(), ByteSet::all(), true};

constexpr char32_t last_ascii = 0x7F;

void add_bytes(Opening& opening, const Opening& more) {
  opening.after_extras |= more.after_extras;
  opening.immediate |= more.immediate;
}

Opening in_turn(const auto& items, auto opening_of) {
  Opening whole{.matches_empty = true};
  for (const auto& item : items) {
    Opening next = opening_of(item);
    add_bytes(whole, next);
    whole.matches_empty = next.matches_empty;
    if (!whole.matches_empty) break;
  }
  return whole;
}

Opening any_of(const auto& items, auto opening_of) {
  Opening whole;
  for (const auto& item : items) {
    Opening next = opening_of(item);
    add_bytes(whole, next);
    whole.matches_empty |= next.matches_empty;
  }
  return whole;
}

Opening or_nothing(Opening opening) {
  opening.matches_empty = true;
  return opening;
}

/// Characters beyond ASCII are not told apart.
void add_characters(ByteSet& bytes, char32_t low, char32_t high) {
  char32_t last = high > last_ascii ? 0xFF : high;
  for (char32_t byte = std::min<char32_t>(low, last_ascii + 1); byte <= last; ++byte) {
    bytes.insert(static_cast<std::uint8_t>(byte));
  }
}

Opening pattern_opening(const Pat& pattern) {
  const Pat::Shape& shape = pattern.shape();
  Opening opening;
  switch (shape.kind) {
    case Pat::Kind::Ch:
      add_characters(opening.immediate, shape.character, shape.character);
      return opening;
    case Pat::Kind::Any:
    case Pat::Kind::Class:
      if (shape.kind == Pat::Kind::Any || shape.negated) return {.immediate = ByteSet::all()};
      for (const auto& item : shape.items) add_characters(opening.immediate, item.low, item.high);
      return opening;
    case Pat::Kind::Seq:
    case Pat::Kind::Plus: return in_turn(shape.parts, pattern_opening);
    case Pat::Kind::Alt: return any_of(shape.parts, pattern_opening);
    case Pat::Kind::Star:
    case Pat::Kind::Opt: return or_nothing(pattern_opening(shape.parts.front()));
  }
  base::unreachable("norlith: a pattern has no form");
}

Opening literal_opening(std::string_view text) {
  Opening opening{.matches_empty = text.empty()};
  if (!text.empty()) opening.immediate.insert(static_cast<std::uint8_t>(text.front()));
  return opening;
}

/// Inside a token nothing is skipped, so either set of its content holds its first byte.
Opening token_opening(const Step& token, const Opening& content) {
  ByteSet bytes = content.immediate;
  bytes |= content.after_extras;
  if (token.immediate) return {.immediate = bytes, .matches_empty = content.matches_empty};
  // An empty token still consumes the extras before it.
  return content.matches_empty ? anything : Opening{.after_extras = bytes};
}

/// The bytes that can follow the blanks with which a token begins. Admitting too much is only slow.
struct PastBlanks {
  bool any = false;
  ByteSet bytes = {};

  void add(const PastBlanks& more) {
    any |= more.any;
    bytes |= more.bytes;
  }
};

constexpr PastBlanks any_byte{.any = true};

PastBlanks literal_past_blanks(std::string_view text) {
  auto first = std::ranges::find_if_not(text, [](char byte) { return is_blank(byte); });
  if (first == text.end()) return any_byte;
  PastBlanks past;
  past.bytes.insert(static_cast<std::uint8_t>(*first));
  return past;
}

PastBlanks pattern_past_blanks(const Pat& pattern) {
  std::bitset<128> blanks;
  for (std::size_t byte = 0; byte < blanks.size(); ++byte) blanks[byte] = is_blank(byte);
  pattern::Automaton::Continuation continuation = pattern.automaton().after_run(blanks);
  if (continuation.may_end) return any_byte;
  PastBlanks past;
  for (std::size_t byte = 0; byte < 256; ++byte) {
    if (byte >= blanks.size() || continuation.ascii[byte]) past.bytes.insert(byte);
  }
  return past;
}

class OpeningFinder {
 public:
  explicit OpeningFinder(Program& program)
      : program_(program), of_entries_(program.entries.size(), unknown) {}

  void run() {
    program_.openings.reserve(program_.steps.size());
    program_.openings.push_back(anything);
    for (const Step& step : program_.steps) {
      if (step.code == Code::Seq) guard_references(step);
      if (step.code != Code::Choice && step.code != Code::Repeat && !step.is_dispensable())
        continue;
      for (StepIndex item = 0; item < step.item_count; ++item) guard(step.first_item + item);
    }
    for (StepIndex extra : program_.extras) {
      const Opening& opening = guard(extra);
      program_.extra_bytes |= opening.after_extras;
      program_.extra_bytes |= opening.immediate;
    }
    for (OperatorTable& table : program_.tables) index_operators(table);
  }

 private:
  static constexpr std::uint32_t unknown = ~std::uint32_t{0};

  /// Has the engine test the step's opening before it tries the step.
  const Opening& guard(StepIndex index) {
    Step& step = program_.steps[index];
    bool is_reference = step.code == Code::Reference || step.code == Code::Without;
    const std::uint32_t number = is_reference ? of_entry(step.name) : store(of_step(step));
    // Where a step can match the empty text, no byte rules it out, as none does for the first.
    step.opening = program_.openings[number].matches_empty ? 0 : number;
    return program_.openings[number];
  }

  /// The first item of a sequence is ruled out with the sequence itself.
  void guard_references(const Step& sequence) {
    for (StepIndex item = 1; item < sequence.item_count; ++item) {
      Code code = program_.steps[sequence.first_item + item].code;
      if (code == Code::Reference || code == Code::Without) guard(sequence.first_item + item);
    }
  }

  void index_operators(OperatorTable& table) {
    for (OperatorSet bit = 1; const Operator& op : table.operators) {
      Opening opening = of_step(program_.steps[op.token]);
      // A postfix operator that consumes nothing does not apply; the others go on to an operand.
      bool has_right_operand = op.right_field != FieldId::None;
      bool admits_all = opening.matches_empty && has_right_operand;
      if (admits_all) opening = anything;
      opening.after_extras.for_each([&](std::size_t byte) { table.after_extras[byte] |= bit; });
      opening.immediate.for_each([&](std::size_t byte) { table.immediate[byte] |= bit; });
      // Only an operator that can begin with a blank is looked at past the blanks.
      bool may_begin_blank = std::ranges::any_of(blank_bytes, [&](std::uint8_t byte) {
        return opening.after_extras.contains(byte) || opening.immediate.contains(byte);
      });
      PastBlanks past =
          admits_all || !may_begin_blank ? any_byte : past_blanks(program_.steps[op.token]);
      for (std::size_t byte = 0; byte < table.past_blanks.size(); ++byte) {
        if (past.any || past.bytes.contains(byte)) table.past_blanks[byte] |= bit;
      }
      bit <<= 1;
    }
  }

  /// A token that is not immediate begins after the extras, where the engine looks past blanks.
  /// Inside it, nothing is skipped.
  PastBlanks past_blanks(const Step& step, bool in_token = false) {
    if (step.immediate && !in_token) return any_byte;
    switch (step.code) {
      case Code::Literal: return literal_past_blanks(program_.texts[step.operand]);
      case Code::Pattern: return pattern_past_blanks(program_.patterns[step.operand]);
      case Code::Token: return past_blanks(program_.inner(step), true);
      case Code::Seq:
      case Code::Alias:
      case Code::Label: {
        if (step.item_count == 0) return any_byte;
        const Step& first = program_.inner(step);
        return of_step(first).matches_empty ? any_byte : past_blanks(first, in_token);
      }
      case Code::Choice: {
        PastBlanks past;
        for (const Step& item : program_.items(step)) past.add(past_blanks(item, in_token));
        return past;
      }
      // Any byte is always sound, only slower.
      case Code::Reference:
      case Code::Without:
      case Code::Repeat:
      case Code::Optional:
      case Code::Not:
      case Code::Ahead:
      case Code::Expect:
      case Code::Refuse:
      case Code::Recover: return any_byte;
    }
    std::unreachable();
  }

  std::uint32_t store(const Opening& opening) {
    program_.openings.push_back(opening);
    return static_cast<std::uint32_t>(program_.openings.size() - 1);
  }

  std::uint32_t of_entry(EntryIndex index) {
    if (of_entries_[index] != unknown) return of_entries_[index];
    // What an undefined name keeps, and what left recursion meets.
    of_entries_[index] = 0;
    const Entry& entry = program_.entries[index];
    if (entry.form == Entry::Form::Undefined) return 0;
    Opening opening = of_step(program_.steps[entry.rule]);
    if (entry.form == Entry::Form::Climb) {
      for (const Operator& op : program_.tables[entry.table].operators) {
        if (op.left_field != FieldId::None) continue;
        Opening prefix = of_step(program_.steps[op.token]);
        add_bytes(opening, prefix);
        opening.matches_empty |= prefix.matches_empty;
      }
      if (opening.matches_empty) opening = anything;
    }
    return of_entries_[index] = store(opening);
  }

  Opening of_step(const Step& step) {
    auto of_item = [this](const Step& item) { return of_step(item); };
    switch (step.code) {
      case Code::Literal: return token_opening(step, literal_opening(program_.texts[step.operand]));
      case Code::Pattern:
        return token_opening(step, pattern_opening(program_.patterns[step.operand]));
      case Code::Token: return token_opening(step, of_step(program_.inner(step)));
      case Code::Reference:
      case Code::Without: {
        std::uint32_t index = of_entry(step.name);
        return program_.openings[index];
      }
      case Code::Seq:
      case Code::Alias:
      case Code::Label:
      case Code::Ahead: return in_turn(program_.items(step), of_item);
      case Code::Choice: return any_of(program_.items(step), of_item);
      case Code::Repeat: {
        Opening opening = of_step(program_.inner(step));
        opening.matches_empty = step.operand == 0;
        return opening;
      }
      case Code::Optional:
      case Code::Not: return or_nothing(of_step(program_.inner(step)));
      case Code::Refuse: {
        Opening refused = of_step(program_.inner(step));
        return refused.matches_empty ? anything : or_nothing(refused);
      }
      case Code::Expect:
      case Code::Recover: return anything;
    }
    base::unreachable("norlith: a step has no code");
  }

  Program& program_;
  std::vector<std::uint32_t> of_entries_;
};

}  // namespace

void find_openings(Program& program) { OpeningFinder(program).run(); }

void index_choices(Program& program) {
  // A shorter choice tests its alternatives in turn about as quickly, and a table takes 4 KiB.
  constexpr std::size_t least_indexed = 5;
  for (Step& step : program.steps) {
    bool is_long = step.item_count >= least_indexed &&
                   step.item_count <= std::numeric_limits<std::uint64_t>::digits;
    if (step.code != Code::Choice || !is_long) continue;
    ChoiceTable table;
    for (std::size_t place = 0; place < step.item_count; ++place) {
      const Opening& opening = program.openings[program.steps[step.first_item + place].opening];
      const std::uint64_t bit = std::uint64_t{1} << place;
      opening.after_extras.for_each([&](std::size_t byte) { table.after_extras[byte] |= bit; });
      opening.immediate.for_each([&](std::size_t byte) { table.immediate[byte] |= bit; });
    }
    program.choices.push_back(table);
    step.operand = static_cast<std::uint32_t>(program.choices.size());
  }
}

}  // namespace norlith::parse

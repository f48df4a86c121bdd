#include "norlith/engine/factor.h"

#include <vector>

#include "norlith/engine/program.h"

namespace norlith::parse {
namespace {

using Code = Step::Code;

class Factoring {
 public:
  Factoring(Program& program, std::span<const rule::Rule* const> origins)
      : program_(program), origins_(origins) {}

  void run() {
    const auto count = static_cast<StepIndex>(program_.steps.size());
    for (StepIndex index = 0; index < count; ++index) {
      if (program_.steps[index].code == Code::Choice) factor(index);
    }
  }

 private:
  /// The rule with which an alternative begins, where it is a plain sequence.
  const rule::Rule* head_of(const Step& alternative) const {
    bool is_plain = alternative.code == Code::Seq && alternative.field == FieldId::None &&
                    alternative.item_count > 0 && !alternative.continues;
    return is_plain ? origins_[alternative.first_item] : nullptr;
  }

  /// Whether the two never both begin at one offset, so that their order does not matter.
  bool exclude_each_other(const Step& first, const Step& second) const {
    if (first.opening == 0 || second.opening == 0) return false;
    const Opening& one = program_.openings[first.opening];
    const Opening& other = program_.openings[second.opening];
    return one.immediate.empty() && other.immediate.empty() &&
           !one.after_extras.meets(other.after_extras);
  }

  void factor(StepIndex index) {
    const Step choice = program_.steps[index];
    const std::vector<Step> alternatives(program_.items(choice).begin(),
                                         program_.items(choice).end());
    std::vector<bool> placed(alternatives.size());
    std::vector<Step> factored;
    for (std::size_t first = 0; first < alternatives.size(); ++first) {
      if (placed[first]) continue;
      std::vector<Step> alike{alternatives[first]};
      const rule::Rule* head = head_of(alternatives[first]);
      for (std::size_t later = first + 1; head && later < alternatives.size(); ++later) {
        const rule::Rule* other = head_of(alternatives[later]);
        if (placed[later] || !other || !other->is_same(*head)) continue;
        bool may_move = true;
        for (std::size_t between = first + 1; between < later && may_move; ++between) {
          may_move =
              placed[between] || exclude_each_other(alternatives[between], alternatives[later]);
        }
        if (!may_move) continue;
        alike.push_back(alternatives[later]);
        placed[later] = true;
      }
      factored.push_back(alike.size() == 1 ? alike.front() : join(alike));
    }
    if (factored.size() == alternatives.size()) return;
    Step& rewritten = program_.steps[index];
    rewritten.first_item = append(factored);
    rewritten.item_count = static_cast<std::uint16_t>(factored.size());
  }

  /// The shared beginning, then a choice of what follows it in each.
  Step join(const std::vector<Step>& alike) {
    std::vector<Step> rests;
    Opening opening;
    bool is_guarded = true;
    for (const Step& alternative : alike) {
      rests.push_back(rest(alternative));
      is_guarded &= alternative.opening != 0;
      if (is_guarded) {
        opening.after_extras |= program_.openings[alternative.opening].after_extras;
        opening.immediate |= program_.openings[alternative.opening].immediate;
      }
    }
    const Step choice{.code = Code::Choice,
                      .item_count = static_cast<std::uint16_t>(rests.size()),
                      .first_item = append(rests)};
    Step joined = alike.front();
    joined.item_count = 2;
    joined.first_item = append({program_.inner(alike.front()), choice});
    joined.opening = 0;
    if (is_guarded) {
      joined.opening = static_cast<std::uint32_t>(program_.openings.size());
      program_.openings.push_back(opening);
    }
    return joined;
  }

  /// What follows the beginning of a sequence: a step of its own, or the rest of the sequence.
  Step rest(const Step& sequence) const {
    if (sequence.item_count == 1) return {.code = Code::Seq};
    const Step& second = program_.steps[sequence.first_item + 1];
    if (sequence.item_count == 2) return second;
    return {.code = Code::Seq,
            .continues = true,
            .item_count = static_cast<std::uint16_t>(sequence.item_count - 1),
            .first_item = sequence.first_item + 1,
            .opening = second.opening};
  }

  StepIndex append(const std::vector<Step>& steps) {
    const auto first = static_cast<StepIndex>(program_.steps.size());
    program_.steps.insert(program_.steps.end(), steps.begin(), steps.end());
    return first;
  }

  Program& program_;
  std::span<const rule::Rule* const> origins_;
};

}  // namespace

void factor_choices(Program& program, std::span<const rule::Rule* const> origins) {
  Factoring(program, origins).run();
}

}  // namespace norlith::parse

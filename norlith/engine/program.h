// A grammar compiled for the engine: flat tables in which every name is a small integer.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norlith/rule.h"
#include "norlith/tree.h"

namespace norlith::parse {

using tree::FieldId;
using tree::KindId;

class ByteSet {
 public:
  static constexpr ByteSet all() {
    ByteSet set;
    set.words_.fill(~std::uint64_t{0});
    return set;
  }

  bool contains(std::uint8_t byte) const { return words_[byte / 64] >> (byte % 64) & 1; }
  bool empty() const { return words_ == ByteSet().words_; }
  bool meets(const ByteSet& other) const {
    for (std::size_t word = 0; word < words_.size(); ++word) {
      if (words_[word] & other.words_[word]) return true;
    }
    return false;
  }
  void insert(std::uint8_t byte) { words_[byte / 64] |= std::uint64_t{1} << (byte % 64); }

  ByteSet& operator|=(const ByteSet& other) {
    for (std::size_t word = 0; word < words_.size(); ++word) words_[word] |= other.words_[word];
    return *this;
  }

  void for_each(auto visit) const {
    for (std::size_t word = 0; word < words_.size(); ++word) {
      for (std::uint64_t bits = words_[word]; bits != 0; bits &= bits - 1) {
        visit(word * 64 + std::countr_zero(bits));
      }
    }
  }

 private:
  std::array<std::uint64_t, 4> words_{};
};

/// The line breaks and blanks, which a token may carry before its text.
inline constexpr std::array<std::uint8_t, 4> blank_bytes = {'\n', '\r', ' ', '\t'};

constexpr bool is_blank(std::uint8_t byte) {
  return std::ranges::find(blank_bytes, byte) != blank_bytes.end();
}

/// How a rule can begin. Where neither byte is in its set, the rule matches the empty text at most:
/// it consumes nothing and does not fail hard. The end of the source counts as a zero byte.
struct Opening {
  ByteSet after_extras = {};
  ByteSet immediate = {};
  bool matches_empty = false;
};

/// An index into `Program::steps`.
using StepIndex = std::uint32_t;

/// An index into `Program::entries`.
using EntryIndex = std::uint16_t;

/// One rule form. The precedence forms are gone, a field is folded into the step inside it, and so
/// is a token or an alias around a lone terminal.
struct Step {
  enum class Code : std::uint8_t {
    Literal,    ///< `texts[operand]`.
    Pattern,    ///< `patterns[operand]`.
    Reference,  ///< Whatever the kind `name` refers to.
    Without,    ///< A reference under the exclusion list numbered `operand`.
    Seq,
    Choice,
    Repeat,  ///< At least `operand` times.
    Optional,
    Token,
    Alias,  ///< Gives the kind `name`.
    Not,
    Ahead,
    Expect,  ///< With the message `texts[operand]`.
    Label,   ///< Names the terminals inside it `texts[operand]`.
    Refuse,  ///< Likewise.
    Recover,
  };

  Code code = Code::Seq;
  bool immediate = false;  ///< Of a terminal or a token: no extras stand before it.
  bool word = false;       ///< A literal that is a keyword, or the pattern that keywords are not.
  /// Of a sequence: it goes on from the one around it, whose messages quote its fields too.
  bool continues = false;
  /// Of a refusal: a failure at or past the end of the refused text outranks it.
  bool yields = false;
  /// For a pattern, the definition that it is the whole of, which then names it in messages.
  std::uint16_t name = std::to_underlying(KindId::Anonymous);
  FieldId field = FieldId::None;     ///< Takes the place of the field passed in.
  KindId alias = KindId::Anonymous;  ///< Of a terminal: the kind of its leaf.
  std::uint16_t item_count = 0;
  StepIndex first_item = 0;  ///< The items are adjacent.
  /// Of a long choice, one more than the number of its table in `Program::choices`.
  std::uint32_t operand = 0;
  /// An index into `Program::openings`. The first of those admits every byte, and stands for every
  /// opening that matches the empty text.
  std::uint32_t opening = 0;

  /// Whether this matches the empty text wherever its inner step misses.
  bool is_dispensable() const {
    return code == Code::Optional || code == Code::Refuse || (code == Code::Repeat && operand == 0);
  }
};

/// The alternatives of a long choice that may begin with each byte, by their places in it.
struct ChoiceTable {
  std::array<std::uint64_t, 256> after_extras{};
  std::array<std::uint64_t, 256> immediate{};
};

/// A set of one climbing definition's operators, by their places in its table.
using OperatorSet = std::uint64_t;

struct Operator {
  StepIndex token;
  KindId kind;
  bool is_infix = false;
  /// An infix operator that groups to the right, whose right operand may be a link of its own:
  /// `a ^ b ^ c …`, which the engine reads by a loop.
  bool groups_right = false;
  FieldId left_field = FieldId::None;   ///< Of the operand before the token.
  FieldId right_field = FieldId::None;  ///< Of the operand after it.
  EntryIndex right = 0;                 ///< The climb that reads the operand after it.
  std::optional<std::vector<KindId>> targets = {};
  /// The kinds of node that continue this operator's chain when they stand as its first operand:
  /// those of every operator of its level that groups to the left, its own among them, so that
  /// `u but a with b but c …` and `u[0]?[1] …` are one chain each.
  std::vector<KindId> chained = {};
};

struct OperatorTable {
  std::vector<Operator> operators;
  OperatorSet prefixes = 0;
  std::vector<OperatorSet> excluded;  ///< By the number of the exclusion list.
  /// The operators whose tokens can begin with each byte.
  std::array<OperatorSet, 256> after_extras{};
  std::array<OperatorSet, 256> immediate{};
  /// Where the next token begins with a blank, the operators that may stand there, by the first
  /// byte after the whole run of blanks.
  std::array<OperatorSet, 256> past_blanks{};
};

/// A way into a definition, and the unit that is memoised. A plain definition has one. A climbing
/// definition has one for each minimum level and each operator kind.
struct Entry {
  enum class Form : std::uint8_t { Undefined, Visible, Hidden, Climb };

  Form form = Form::Undefined;
  KindId kind = KindId::Anonymous;
  StepIndex rule = 0;  ///< Of a climb, the atoms.
  std::uint16_t table = 0;
  bool is_targeted = false;   ///< The climb must yield a node of `kind`.
  OperatorSet extending = 0;  ///< The infix and postfix operators that bind tightly enough.
};

struct Program {
  std::shared_ptr<const tree::Names> names;
  KindId error_kind;

  std::vector<Step> steps;
  std::vector<Opening> openings;
  std::vector<std::string> texts;
  std::vector<pattern::Pat> patterns;
  /// The first are indexed by `KindId`, and say what a reference to that name means.
  std::vector<Entry> entries;
  std::vector<OperatorTable> tables;
  std::vector<ChoiceTable> choices;

  std::vector<StepIndex> extras;
  ByteSet extra_bytes;  ///< The bytes with which an extra can begin.

  std::optional<std::uint32_t> word_pattern;
  std::vector<std::string> keywords;  ///< Sorted.
  /// For each first byte, a bit for each keyword's length modulo 32: few names pass this test.
  std::array<std::uint32_t, 256> keyword_lengths{};

  std::vector<std::pair<std::string, std::string>> brackets;
  std::vector<StepIndex> skippable;  ///< The tokens that recovery steps over whole.

  std::span<const Step> items(const Step& step) const {
    return {steps.data() + step.first_item, step.item_count};
  }
  const Step& inner(const Step& step) const { return steps[step.first_item]; }
  bool is_keyword(std::string_view text) const;
};

}  // namespace norlith::parse

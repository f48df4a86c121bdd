// One pass of the parser over one text.
//
// The nodes matched so far lie on one stack, and a rule's run is what it has pushed. A rule that
// misses leaves the stack as it found it; after a hard failure, whoever handles it cuts the stack
// back. Making a node moves its run from the stack into the tree's arena.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norlith/engine/memo.h"
#include "norlith/engine/outcome.h"
#include "norlith/engine/program.h"
#include "norlith/engine/stack.h"
#include "norlith/tree.h"

namespace norlith::pattern {
class Automaton;
}

namespace norlith::parse {

/// What a rule inherits from the rules around it. Every call passes one, so it is a single word.
class Ctx {
 public:
  Ctx() = default;

  /// For the nodes that the rule makes.
  FieldId field() const { return static_cast<FieldId>(bits_ & field_bits); }
  /// The number of the list of operators switched off; 0 is the empty list.
  std::uint32_t exclusions() const { return bits_ >> exclusions_shift; }
  bool in_token() const { return bits_ & token_bit; }  ///< There, terminals make no leaves.
  bool in_extra() const { return bits_ & extra_bit; }
  bool skips_extras() const { return !(bits_ & (token_bit | extra_bit)); }

  Ctx under(FieldId name) const { return Ctx((bits_ & ~field_bits) | std::to_underlying(name)); }
  Ctx unfielded() const { return Ctx(bits_ | field_bits); }
  Ctx excluding(std::uint32_t list) const {
    return Ctx(bits_ % (1U << exclusions_shift) | list << exclusions_shift);
  }
  Ctx for_token() const { return Ctx(bits_ | field_bits | token_bit); }
  Ctx for_extra() const { return Ctx(bits_ | field_bits | extra_bit); }

 private:
  static constexpr std::uint32_t field_bits = std::to_underlying(FieldId::None);
  static constexpr std::uint32_t token_bit = 1U << 16;
  static constexpr std::uint32_t extra_bit = 1U << 17;
  static constexpr int exclusions_shift = 18;

  explicit Ctx(std::uint32_t bits) : bits_(bits) {}

  std::uint32_t bits_ = field_bits;
};

/// The runs whose fields a message may quote, innermost first, as ranges of the stack.
struct Scope {
  std::size_t begin;
  std::size_t end;
  const Scope* outer;
};

/// Stops the process: the fault is the grammar's, or its client's.
[[noreturn]] void undefined_rule(std::string_view name);

enum class Pass : std::uint8_t {
  Quick,      ///< Skips what cannot begin here, and gives up at the first error.
  Recording,  ///< Tries everything, and keeps what each attempt expected.
};

class Engine {
 public:
  /// Builds the tree in `arena`, over the source there.
  Engine(const Program& program, tree::Arena& arena, Pass pass);

  /// Leaves the root as the arena's last edge, and returns the diagnostics. The quick pass returns
  /// nothing when there would be any.
  std::optional<std::vector<tree::Diag>> run(KindId start) &&;

 private:
  /// A terminal that missed at the furthest offset, and the alias and label that it stood under.
  struct Expectation {
    const Step* terminal;
    KindId alias;
    const std::string* label;
  };

  struct HardFailure {
    tree::Diag diag;
    /// A soft failure at this offset or past it outranks this one; none for a firm refusal.
    std::optional<Offset> outranked_from;
  };

  /// The extras at one offset.
  struct Extras {
    Offset start = ~Offset{0};
    Offset end = 0;
    std::vector<tree::Edge> nodes;
  };

  /// The end of a run of extras that holds no named node, as most runs are blanks alone.
  struct PlainExtras {
    Offset start = ~Offset{0};
    Offset end = 0;
  };

  /// Inlined, so that each caller has a jump of its own for the processor to predict.
  [[gnu::always_inline]] Outcome match(const Step& step, Offset at, Ctx ctx, const Scope* scope);

  // References and rule forms.
  Outcome optional(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome attempt(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome reference(EntryIndex index, Offset at, Ctx ctx, const Scope* scope);
  Outcome definition(const Entry& entry, Offset at, Ctx ctx, const Scope* scope);
  Outcome terminal(const Step& step, Offset at, Ctx ctx);
  Outcome token(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome sequence(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome choice(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome repeat(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome alias(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome label(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome lookahead(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  std::size_t literal_end(const Step& step, Offset start);
  std::size_t pattern_end(const Step& step, Offset start);
  std::size_t longest(std::uint32_t pattern, Offset start);
  bool may_begin(const Step& step, Offset at, Offset after_extras) const;
  void scan_extras(Offset at);
  void push_extras(Offset at);
  void remember(std::uint64_t key, std::size_t base, Outcome outcome);
  Outcome recall(const Remembered& remembered);
  tree::Edge adopt(std::size_t base);
  /// How a node stands to its children: nested in them, or continuing the chain of its first
  /// child, of one infix or postfix operator, or of its last, `a ^ b ^ c …`, which adds nothing to
  /// the height.
  enum class Link : std::uint8_t { Nest, Chain, RightChain };
  Outcome wrap(KindId kind, std::size_t base, Offset start, Offset end, Link link = Link::Nest);

  // Operators.
  /// A climb whose extensions leave `stop` to the caller: it ends where that operator's token
  /// begins, as where no operator fits.
  Outcome climb(const Entry& entry, Offset at, Ctx ctx, const Operator* stop = nullptr);
  /// The rest of a climb whose operand, the run from `base`, `next` matched.
  Outcome extend_all(const Entry& entry, std::size_t base, Outcome next, Ctx ctx,
                     const Operator* stop);
  Outcome operand(const Entry& entry, Offset at, Ctx ctx);
  Outcome extend(const Entry& entry, std::size_t base, Offset at, Ctx ctx, const Operator* stop);
  Outcome token_and_operand(const Operator& op, Offset at, Ctx ctx);
  Outcome right_chain(const Operator& op, Offset at, Ctx ctx);
  OperatorSet candidates(const OperatorTable& table, OperatorSet wanted, Offset at, Ctx ctx);

  // Failures and recovery.
  Outcome expect(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome refuse(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome recover(const Step& step, Offset at, Ctx ctx, const Scope* scope);
  Outcome skip_failure(Outcome failure, const Step& synchronising, Offset at, Ctx ctx);
  Offset boundary(Offset at, const Step& synchronising, Ctx ctx);
  Offset step_over(Offset at, int& bracket_depth);
  void miss(Offset at, const Step& terminal);
  Outcome fail_hard(Offset at, std::string message, std::optional<Offset> outranked_from);
  Outcome too_deep(Offset at);
  tree::Diag take_diag(Outcome failure);
  tree::Diag soft_diag() const;
  tree::Diag leftover_diag(Offset at) const;
  std::string describe(const Expectation& expectation) const;
  std::string found(Offset at) const;
  std::string message(std::string_view pattern, const Scope* scope, Offset at) const;
  std::optional<std::string_view> field_text(std::string_view name, const Scope* scope) const;
  void push_error(Offset start, Offset end);

  /// Zero at the end of the source, where the arena's string has its terminator.
  std::uint8_t byte_at(Offset at) const { return static_cast<std::uint8_t>(source_.data()[at]); }

  Offset skip_extras(Offset at) {
    if (!program_.extra_bytes.contains(byte_at(at))) return at;
    if (at != extras_.start) scan_extras(at);
    return extras_.end;
  }

  /// Where the next token that is not immediate would begin.
  Offset token_start(Offset at, Ctx ctx) { return ctx.skips_extras() ? skip_extras(at) : at; }

  /// Failures skip extras even inside a token. Inside an extra, that would never end.
  Offset past_extras(Offset at, Ctx ctx) { return ctx.in_extra() ? at : skip_extras(at); }

  std::span<tree::Edge> run_from(std::size_t base) { return stack_.from(base); }

  void cut(std::size_t base) { stack_.cut(base); }

  /// A name given further in keeps its place.
  static void give_field(std::span<tree::Edge> run, FieldId field) {
    for (tree::Edge& node : run) {
      if (node.field == FieldId::None) node.field = field;
    }
  }

  const Program& program_;
  const std::string_view source_;
  std::vector<tree::Edge>& edges_;
  const bool is_quick_;

  NodeStack stack_;
  std::size_t depth_ = 0;  ///< How many definitions are being matched.
  Memo memo_;
  Extras extras_;
  /// Recent plain runs, by their starts: a parse comes back to the same few offsets often.
  std::array<PlainExtras, 64> plain_extras_;
  std::vector<const pattern::Automaton*> automata_;  ///< Of the patterns used so far.

  bool recording_;
  KindId alias_ = KindId::Anonymous;
  const std::string* label_ = nullptr;
  Offset furthest_ = 0;
  std::vector<Expectation> expected_;
  std::optional<HardFailure> hard_;
  std::vector<tree::Diag> diags_;
  bool gave_up_ = false;
};

inline Outcome Engine::match(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  using Code = Step::Code;
  if (step.field != FieldId::None) ctx = ctx.under(step.field);
  switch (step.code) {
    case Code::Literal:
    case Code::Pattern: return terminal(step, at, ctx);
    case Code::Without: ctx = ctx.excluding(step.operand); [[fallthrough]];
    case Code::Reference: return reference(step.name, at, ctx, scope);
    case Code::Seq: return sequence(step, at, ctx, scope);
    case Code::Choice: return choice(step, at, ctx, scope);
    case Code::Repeat: return repeat(step, at, ctx, scope);
    case Code::Optional: return optional(step, at, ctx, scope);
    case Code::Token: return token(step, at, ctx, scope);
    case Code::Alias: return alias(step, at, ctx, scope);
    case Code::Label: return label(step, at, ctx, scope);
    case Code::Not:
    case Code::Ahead: return lookahead(step, at, ctx, scope);
    case Code::Expect: return expect(step, at, ctx, scope);
    case Code::Refuse: return refuse(step, at, ctx, scope);
    case Code::Recover: return recover(step, at, ctx, scope);
  }
  std::unreachable();
}

}  // namespace norlith::parse

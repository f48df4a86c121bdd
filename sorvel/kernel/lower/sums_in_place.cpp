#include "sorvel/kernel/lower/sums_in_place.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

/// Additions into new registers, each of the one before, the first of the accumulator, whose last
/// answer copies take to an `Assign` into the accumulator.
struct Chain {
  Block* block;
  Reg accumulator;
  std::size_t assign;                  ///< The place of the `Assign`.
  std::vector<std::size_t> additions;  ///< The places of the checked additions, the first first.
  std::vector<std::size_t> links;      ///< The places of the copies between them.
  std::vector<Reg> carried;            ///< The new registers and their copies.
};

class InPlace : Builder {
 public:
  explicit InPlace(Unit& unit) : Builder(unit) {}

  void run() {
    find(unit().body);
    if (chains_.empty()) return;
    drop_read_elsewhere();
    // Each addition is made in place where it stands, and the copies and the `Assign` go after,
    // so that the places of chains that interleave stand until then.
    std::unordered_map<Block*, std::vector<std::size_t>> dropped;
    for (const Chain& chain : chains_) {
      for (std::size_t at : chain.additions) {
        (*chain.block)[at] = in_place(*chain.block, at, chain.accumulator);
      }
      auto& places = dropped[chain.block];
      places.insert(places.end(), chain.links.begin(), chain.links.end());
      places.push_back(chain.assign);
    }
    for (auto& [block, places] : dropped) {
      std::ranges::sort(places, std::greater<>());
      for (std::size_t at : places) block->erase(block->begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

 private:
  const Exprs& exprs() const { return unit().exprs; }

  /// What the body of a `Loop` assigns at its top level the ranges follow from pass to pass as it
  /// is written, so the chains there stay.
  void find(Block& block, bool loop_body = false) {
    std::unordered_map<Reg, std::size_t> defined;
    for (std::size_t at = 0; at < block.size(); ++at) {
      Stmt& statement = block[at];
      for (Block* inner : blocks(statement)) find(*inner, statement.as<stmt::Loop>() != nullptr);
      if (loop_body) continue;
      if (const auto* let = statement.as<stmt::Let>()) {
        defined.insert_or_assign(let->reg, at);
      } else if (const auto* ring = statement.as<stmt::Ring>(); ring && ring->declare) {
        defined.insert_or_assign(ring->reg, at);
      } else if (const auto* assign = statement.as<stmt::Assign>()) {
        Chain chain{&block, assign->reg, at, {}, {}, {}};
        if (!traced(block, assign->value, defined, chain)) continue;
        std::ranges::reverse(chain.additions);
        if (apart(chain) && undisturbed(chain)) chains_.push_back(std::move(chain));
      }
    }
  }

  /// Follows `value` back through copies and checked additions to the accumulator, recording the
  /// chain's statements from the last to the first.
  bool traced(const Block& block, Ex value, const std::unordered_map<Reg, std::size_t>& defined,
              Chain& chain) const {
    auto read = exprs().as<ex::R>(value);
    auto found = read ? defined.find(read->reg) : defined.end();
    if (found == defined.end()) return false;
    const Stmt& source = block[found->second];
    chain.carried.push_back(read->reg);
    if (const auto* let = source.as<stmt::Let>()) {
      chain.links.push_back(found->second);
      if (traced(block, let->value, defined, chain)) return true;
      chain.links.pop_back();
    } else if (const auto& ring = *source.as<stmt::Ring>(); ring.op == RingOp::Add) {
      chain.additions.push_back(found->second);
      if (reads(ring.left, chain.accumulator) || reads(ring.right, chain.accumulator) ||
          traced(block, ring.left, defined, chain) || traced(block, ring.right, defined, chain)) {
        return true;
      }
      chain.additions.pop_back();
    }
    chain.carried.pop_back();
    return false;
  }

  bool reads(Ex expression, Reg reg) const {
    auto read = exprs().as<ex::R>(expression);
    return read && read->reg == reg;
  }

  /// The checked addition at `at`, made to the accumulator in place, with the accumulator first:
  /// its other operand reads the accumulator or the link before it, which holds the same value.
  Stmt in_place(const Block& block, std::size_t at, Reg accumulator) {
    stmt::Ring ring = *block[at].as<stmt::Ring>();
    bool from_left = reads(ring.left, accumulator) || carries(ring.left);
    if (!from_left) std::swap(ring.left, ring.right);
    ring.left = r(accumulator);
    ring.reg = accumulator;
    ring.declare = false;
    return ring;
  }

  bool carries(Ex expression) const {
    auto read = exprs().as<ex::R>(expression);
    return read && carried_.contains(read->reg);
  }

  /// Whether the term of each addition reads none of the chain's registers, nor, past the first,
  /// the accumulator, which it would then read as the additions before it left it.
  bool apart(const Chain& chain) const {
    RegSet chained(chain.carried.begin(), chain.carried.end());
    for (std::size_t each = 0; each < chain.additions.size(); ++each) {
      const auto& ring = *(*chain.block)[chain.additions[each]].as<stmt::Ring>();
      bool from_left =
          each == 0
              ? reads(ring.left, chain.accumulator)
              : std::ranges::any_of(chain.carried, [&](Reg reg) { return reads(ring.left, reg); });
      std::vector<Reg> term;
      regs_in(exprs(), from_left ? ring.right : ring.left, term);
      bool tangled = std::ranges::any_of(term, [&](Reg reg) {
        return chained.contains(reg) || (each > 0 && reg == chain.accumulator);
      });
      if (tangled) return false;
    }
    return true;
  }

  /// Whether nothing between the first addition and the `Assign`, but the chain's own statements,
  /// reads or changes the accumulator, so that each addition may take in its term where it stands.
  bool undisturbed(const Chain& chain) const {
    RegSet accumulator{chain.accumulator};
    RegisterReads reads_accumulator(exprs(), accumulator);
    for (std::size_t at = chain.additions.front() + 1; at < chain.assign; ++at) {
      if (std::ranges::find(chain.links, at) != chain.links.end() ||
          std::ranges::find(chain.additions, at) != chain.additions.end()) {
        continue;
      }
      const Stmt& between = (*chain.block)[at];
      bool touches = written_within(between).contains(chain.accumulator) ||
                     any_statement(between, [&](const Stmt& inner) {
                       return std::ranges::any_of(expressions(inner), reads_accumulator);
                     });
      if (touches) return false;
    }
    return true;
  }

  /// Drops each chain whose new registers or copies something other than the chain reads, and
  /// keeps the registers that the chains left carry.
  void drop_read_elsewhere() {
    RegSet carried;
    for (const Chain& chain : chains_) carried.insert(chain.carried.begin(), chain.carried.end());
    // The chain's own statements read them by right.
    std::unordered_map<const Stmt*, bool> own;
    for (const Chain& chain : chains_) {
      for (std::size_t at : chain.links) own.emplace(&(*chain.block)[at], true);
      for (std::size_t at : chain.additions) own.emplace(&(*chain.block)[at], true);
      own.emplace(&(*chain.block)[chain.assign], true);
    }
    RegisterReads reading(exprs(), carried);
    RegSet elsewhere;
    auto note = [&](Ex expression) {
      if (!reading(expression)) return;
      std::vector<Reg> read;
      regs_in(exprs(), expression, read);
      for (Reg reg : read) {
        if (carried.contains(reg)) elsewhere.insert(reg);
      }
    };
    for_each_statement(unit().body, [&](const Stmt& statement) {
      if (own.contains(&statement)) return;
      for (Ex expression : expressions(statement)) note(expression);
    });
    for (Ex answer : answer_expressions(unit())) note(answer);
    // A register that two chains carry is read by both.
    std::unordered_map<Reg, int> chains_of;
    for (const Chain& chain : chains_) {
      for (Reg reg : chain.carried) ++chains_of[reg];
    }
    std::erase_if(chains_, [&](const Chain& chain) {
      return std::ranges::any_of(
          chain.carried, [&](Reg reg) { return elsewhere.contains(reg) || chains_of.at(reg) > 1; });
    });
    for (const Chain& chain : chains_) carried_.insert(chain.carried.begin(), chain.carried.end());
  }

  std::vector<Chain> chains_;
  RegSet carried_;
};

}  // namespace

void add_sums_in_place(Unit& unit) { InPlace(unit).run(); }

}  // namespace sorvel::kernel::lower

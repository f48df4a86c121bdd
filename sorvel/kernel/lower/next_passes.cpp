#include "sorvel/kernel/lower/next_passes.h"

#include <algorithm>
#include <unordered_map>

#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

class NextPasses : Builder {
 public:
  explicit NextPasses(Unit& unit) : Builder(unit) {}

  void carry_in(Block& block) {
    Block out;
    out.reserve(block.size());
    for (Stmt& statement : block) {
      for (Block* inner : blocks(statement)) carry_in(*inner);
      std::optional<Reg> variable;
      Block* body = nullptr;
      if (auto* loop = statement.as<stmt::For>()) {
        variable = loop->variable;
        body = &loop->body;
      } else if (auto* loop = statement.as<stmt::Loop>()) {
        body = &loop->body;
      }
      while (body) {
        Block first = carry(*body, variable);
        if (first.empty()) break;
        for (Stmt& definition : first) out.push_back(std::move(definition));
      }
      out.push_back(std::move(statement));
    }
    block = std::move(out);
  }

 private:
  const Exprs& exprs() const { return unit().exprs; }

  /// Rewrites the pass, and answers the definitions that go before the loop.
  Block carry(Block& body, std::optional<Reg> variable) {
    std::unordered_map<Reg, std::size_t> writes;
    for_each_statement(body, [&](const Stmt& statement) {
      for (Reg reg : written(statement)) ++writes[reg];
    });
    if (variable) ++writes[*variable];
    // The registers assigned once, at the top level, and the place and value of each.
    std::unordered_map<Reg, std::pair<std::size_t, Ex>> assigned;
    // Each definition at the top level, written out down to what the pass does not define.
    std::unordered_map<Ex, Ex> written_out;
    std::unordered_map<Ex, Ex> done;
    auto normal = [&](Ex expression) { return substituted(expression, written_out, done); };
    std::unordered_map<Ex, std::size_t> made_at;
    for (std::size_t at = 0; at < body.size(); ++at) {
      if (const auto* assign = body[at].as<stmt::Assign>(); assign && writes[assign->reg] == 1)
        assigned.emplace(assign->reg, std::pair(at, assign->value));
      if (const auto* let = body[at].as<stmt::Let>(); let && writes[let->reg] == 1) {
        Ex value = normal(let->value);
        written_out.emplace(r(let->reg), value);
        made_at.emplace(value, at);
      }
    }
    // The latest first, so that a test of a value is handed on rather than the value it tests,
    // which is then read by nothing.
    for (std::size_t at = body.size(); at-- > 0;) {
      const auto* let = body[at].as<stmt::Let>();
      if (!let || exprs().as<ex::R>(let->value) || !read_in(body, let->reg)) continue;
      Ex value = normal(let->value);
      // Before the loop it is worked out whether or not a pass runs, so it loads nothing.
      if (any_expression(exprs(), value,
                         [&](Ex inner) { return exprs().as<ex::Load>(inner).has_value(); }))
        continue;
      std::optional<Ex> of_next = next_value(value, at, writes, assigned, normal);
      auto made = of_next ? made_at.find(*of_next) : made_at.end();
      if (made == made_at.end() || made->second <= at) continue;
      Reg handed = reg(unit().reg(let->reg).name + "_next", ty_of(let->value));
      Block before{stmt::Let{handed, value}};
      Ex from_pass = r(body[made->second].as<stmt::Let>()->reg);
      body[at] = stmt::Let{let->reg, r(handed)};
      body.push_back(stmt::Assign{handed, from_pass});
      return before;
    }
    return {};
  }

  bool read_in(const Block& body, Reg reg) {
    Ex read = r(reg);
    return any_statement(body, [&](const Stmt& statement) {
      return std::ranges::any_of(expressions(statement), [&](Ex expression) {
        return any_expression(exprs(), expression, [&](Ex inner) { return inner == read; });
      });
    });
  }

  /// The value of the next state, where `value` at `at` reads only registers from outside the loop
  /// and those that the pass assigns after `at`.
  template <class Normal>
  std::optional<Ex> next_value(Ex value, std::size_t at,
                               const std::unordered_map<Reg, std::size_t>& writes,
                               const std::unordered_map<Reg, std::pair<std::size_t, Ex>>& assigned,
                               Normal& normal) {
    std::vector<Reg> read;
    regs_in(exprs(), value, read);
    std::unordered_map<Ex, Ex> replace;
    for (Reg reg : read) {
      auto found = assigned.find(reg);
      if (found != assigned.end() && found->second.first > at) {
        replace.emplace(r(reg), normal(found->second.second));
      } else if (writes.contains(reg)) {
        return std::nullopt;
      }
    }
    if (replace.empty()) return std::nullopt;
    std::unordered_map<Ex, Ex> done;
    return substituted(value, replace, done);
  }
};

}  // namespace

void carry_to_next_pass(Unit& unit) { NextPasses(unit).carry_in(unit.body); }

}  // namespace sorvel::kernel::lower

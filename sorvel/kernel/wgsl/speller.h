// Spells the statements of a unit as the body of a shader's entry point.
//
// Every invocation runs the serial statements alike, and they share the sites of each outermost map
// form. A barrier or a `return` must be reached by all of them or by none, in a way that a
// validator can see, so whatever steers one is computed by invocation 0 and read back by all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "sorvel/kernel/wgsl/layout.h"
#include "sorvel/kernel/wgsl/spell_expressions.h"

namespace sorvel::kernel::wgsl {

class Speller : public ExpressionSpeller {
 public:
  /// The unit's tables are added to the layout's heap constants. Where the layout spans workgroups,
  /// the scratch planes of the answer lie in the result buffer itself.
  Speller(const lower::Unit& unit, Layout& layout);

  /// The body, then the answer. It refuses a whole number that an i32 does not hold.
  Result<std::string> spell() &&;

 private:
  /// What follows the record of a failure.
  enum class Leave : std::uint8_t {
    Die,       ///< Sets `zk_dead`: outside every loop, and where all must reach the next barrier.
    Break,     ///< Leaves a serial loop.
    Continue,  ///< Drops one site of a parallel loop.
  };

  template <class... Args>
  void line(base::Template<Args...> text, const Args&... args) {
    text_.append(4 * depth_, ' ');
    base::append(text_, text, args...);
    text_ += '\n';
  }

  /// `head`, an opening brace, what `body` writes one level deeper, and the closing brace.
  void braced(std::string_view head, base::FunctionRef<void()> body);
  void if_else(std::string_view condition, base::FunctionRef<void()> then,
               base::FunctionRef<void()> otherwise);
  std::string fresh(std::string_view tag);

  // Statements.
  void statements(std::span<const lower::Stmt> block);
  void lone_stores(std::span<const lower::Stmt> stores);
  bool needs_every_invocation(const lower::Stmt& statement) const;
  std::string agreed(std::string_view integer);
  std::string agreed_truth(std::string_view truth);
  void serial_loop(std::string_view head, const lower::Block& body, bool in_step);
  void store(lower::Ex plane, std::string_view at, std::string_view sample);
  void table(lower::Reg reg, std::span<const std::uint32_t> words);
  void fail(std::uint32_t code, std::string_view ord);
  void demand(std::string_view condition, std::optional<lower::Ex> guard, std::uint32_t code);

  void spell(const lower::stmt::Let& let);
  void spell(const lower::stmt::Assign& assign);
  void spell(const lower::stmt::Alloc& alloc);
  void spell(const lower::stmt::Free&) {}
  void spell(const lower::stmt::RealTable& reals);
  void spell(const lower::stmt::IntTable& ints);
  void spell(const lower::stmt::Store& write);
  void spell(const lower::stmt::For& loop, bool in_step);
  void spell(const lower::stmt::Ring& ring);
  void spell(const lower::stmt::Floor& floor);
  void spell(const lower::stmt::Loop& loop, bool in_step);
  void spell(const lower::stmt::Break&) { line("break;"); }
  void spell(const lower::stmt::If& branch, bool in_step);
  void spell(const lower::stmt::Check& check);
  void spell(const lower::stmt::Color& color);
  void spell(const lower::stmt::PortSet& set);
  void spell(const lower::stmt::OutStore& write);
  void spell(const lower::stmt::Return&);

  // Parallel forms.
  void sites(std::string_view variable, std::string_view count, std::string_view first,
             std::string_view stride, base::FunctionRef<void()> body);
  void own_sites(std::string_view variable, std::string_view count, base::FunctionRef<void()> body);
  void par(std::string_view variable, std::string_view count, base::FunctionRef<void()> body);
  void each_index(lower::Ex count, base::FunctionRef<void(const std::string&)> body);
  void tree(base::FunctionRef<void()> step);
  void combine(const lower::stmt::MapReduce& map, lower::Ty ty, std::string_view total,
               std::string_view sample);
  void consider(const lower::stmt::MapArg& map, std::string_view best, std::string_view at);
  void demand_result_room(lower::Ex count);
  void write_result(std::size_t component, std::string_view at, std::string_view sample);
  void write_answer();

  void spell(const lower::stmt::Copy& copy);
  void spell(const lower::stmt::OutCopy& copy);
  void spell(const lower::stmt::MapFor& map);
  void spell(const lower::stmt::MapBox& map);
  void spell(const lower::stmt::MapReduce& map);
  void spell(const lower::stmt::MapArg& map);

  const lower::val::Field* answer_;
  std::string text_;
  std::size_t depth_ = 1;
  std::size_t temporaries_ = 0;
  std::uint32_t phase_ = 0;
  Leave leave_ = Leave::Die;
  std::optional<std::string> site_;  ///< The variable of the innermost parallel loop.
};

}  // namespace sorvel::kernel::wgsl

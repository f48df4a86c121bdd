// Spells serial statements and expressions as C, with as few parentheses as its precedence allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "sorvel/kernel/c/names.h"
#include "sorvel/kernel/c/prelude.h"
#include "sorvel/kernel/lower/identifiers.h"

namespace sorvel::kernel::c {

/// Where the scratch planes of a function come from.
enum class Storage : std::uint8_t {
  Malloc,
  Arena,   ///< The region that the caller gives.
  Sizing,  ///< Nowhere: the arena only counts their bytes.
};

/// Writes the body of one C function.
class Sp {
 public:
  /// Spells `body`, whose registers can be read afterwards, and notes in `helpers` what it calls.
  Sp(const lower::Unit& unit, const Names& names, Helpers& helpers, Storage storage,
     const lower::Block& body);

  const std::string& text() const { return text_; }

  /// Appends a line at the current depth.
  template <class... Args>
  void line(base::Template<Args...> text, const Args&... args) {
    text_.append(4 * depth_, ' ');
    base::append(text_, text, args...);
    text_ += '\n';
  }

  std::string ex(lower::Ex expression);

  /// A plane expression, fit to be subscripted.
  std::string plane(lower::Ex expression);

  /// A name for a local that hides nothing in sight.
  std::string claim(std::string_view wanted) { return scope_.claim(wanted); }

  /// Does nothing to a register that no `Alloc` has bound.
  void free(lower::Reg reg);

 private:
  struct Local {
    std::string name;
    std::string arena_offset;  ///< The variable that holds where its plane begins.
    bool allocated = false;
    bool read_only = false;  ///< It names a table or a port's plane.
    bool read_here = false;  ///< Since it was defined.
  };

  enum class Side : std::uint8_t { Left, Right };

  /// What the caller reads after the body.
  static std::vector<lower::Ex> answer_expressions(const lower::Unit& unit);
  /// Whether no expression anywhere reads the register.
  bool is_unread(lower::Reg reg) const;
  /// The register and the value of a `Let` or an `Assign`.
  static std::optional<std::pair<lower::Reg, lower::Ex>> setting(const lower::Stmt& statement);

  /// Marks as read each register that was defined since `outer_lets` and that nothing read since.
  void mark_unread_lets(std::size_t outer_lets);
  void statements(const lower::Block& block);
  void nested(const lower::Block& block);
  const std::string& define(lower::Reg reg);
  const std::string& name(lower::Reg reg) const { return locals_[reg.index].name; }
  std::string_view type_of(lower::Reg reg) const { return names_.scalar_type(unit_.reg(reg).ty); }
  std::string sentence(std::string_view text, std::optional<lower::Ex> guard);
  void table(lower::Reg reg, std::size_t size, const std::string& entries);

  void spell(const lower::stmt::Let& let);
  void spell(const lower::stmt::Assign& assign);
  void spell(const lower::stmt::Alloc& alloc);
  void spell(const lower::stmt::Free& release) { free(release.reg); }
  void spell(const lower::stmt::RealTable& reals);
  void spell(const lower::stmt::IntTable& ints);
  void spell(const lower::stmt::Store& store);
  void spell(const lower::stmt::Copy& copy);
  void spell(const lower::stmt::For& loop);
  void spell(const lower::stmt::Ring& ring);
  void spell(const lower::stmt::Floor& floor);
  void spell(const lower::stmt::Loop& loop);
  void spell(const lower::stmt::Break&) { line("break;"); }
  void spell(const lower::stmt::If& branch);
  void spell(const lower::stmt::Check& check);
  void spell(const lower::stmt::Color& color);
  void spell(const lower::stmt::PortSet& set);
  void spell(const lower::stmt::OutStore& store);
  void spell(const lower::stmt::OutCopy& copy);
  void spell(const lower::stmt::Return&) { line("return 0;"); }
  void spell(const auto&) { base::unreachable("C is spelled from the serial form"); }

  int precedence(lower::Ex expression) const;
  bool needs_division_helper(lower::ex::Bin bin) const;
  bool needs_truncation_helper(lower::ex::Cvt cvt) const;
  bool has_type_int(lower::Ex expression) const;
  std::string operand(lower::Ex expression, int wanted, Side side = Side::Left);
  std::string negation(lower::Ex operand);
  std::string binary(lower::ex::Bin bin);
  bool groups_apart(lower::BOp op, lower::Ex operand) const;
  std::string call(const lower::ex::Call& call);
  std::string selection(lower::ex::Sel sel);
  std::string conversion(lower::ex::Cvt cvt);
  std::string port(const lower::ex::Port& read);
  std::string port_plane(lower::Slot slot, std::size_t component);

  const lower::Unit& unit_;
  const Names& names_;
  Helpers& helpers_;
  Storage storage_;
  std::vector<Local> locals_;
  std::unordered_set<lower::Reg> freed_;
  std::unordered_set<lower::Reg> read_;  ///< Anywhere, by any expression.
  std::vector<lower::Reg> lets_;         ///< Defined by a `Let` in the open blocks.
  lower::NameScope scope_;
  std::string text_;
  std::size_t depth_ = 1;
};

}  // namespace sorvel::kernel::c

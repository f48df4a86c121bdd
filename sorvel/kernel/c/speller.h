// Spells the serial statements of a unit as the body of one C function.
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
#include "sorvel/kernel/c/spell_expressions.h"
#include "sorvel/kernel/lower/identifiers.h"

namespace sorvel::kernel::c {

/// Where the scratch planes of a function come from.
enum class Storage : std::uint8_t {
  Malloc,
  Arena,   ///< The region that the caller gives.
  Sizing,  ///< Nowhere: the arena only counts their bytes.
};

/// Writes the body of one C function.
class Speller : public ExpressionSpeller {
 public:
  /// Spells `body`, whose registers can be read afterwards, and notes in `helpers` what it calls.
  Speller(const lower::Unit& unit, const Names& names, Helpers& helpers, Storage storage,
          const lower::Block& body);

  const std::string& text() const { return text_; }

  /// Appends a line at the current depth.
  template <class... Args>
  void line(base::Template<Args...> text, const Args&... args) {
    text_.append(4 * depth_, ' ');
    base::append(text_, text, args...);
    text_ += '\n';
  }

  /// A name for a local that hides nothing in sight.
  std::string claim(std::string_view wanted) { return scope_.claim(wanted); }

  /// Does nothing to a register that no `Alloc` has bound.
  void free(lower::Reg reg);

 private:
  /// Whether no expression anywhere reads the register.
  bool is_unread(lower::Reg reg) const;
  /// The register and the value of a `Let` or an `Assign`.
  static std::optional<std::pair<lower::Reg, lower::Ex>> setting(const lower::Stmt& statement);

  /// Marks as read each register that was defined since `outer_lets` and that nothing read since.
  void mark_unread_lets(std::size_t outer_lets);
  void statements(const lower::Block& block);
  void nested(const lower::Block& block);
  const std::string& define(lower::Reg reg);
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

  Storage storage_;
  std::unordered_set<lower::Reg> freed_;
  std::unordered_set<lower::Reg> read_;  ///< Anywhere, by any expression.
  std::vector<lower::Reg> lets_;         ///< Defined by a `Let` in the open blocks.
  lower::NameScope scope_;
  std::string text_;
  std::size_t depth_ = 1;
};

}  // namespace sorvel::kernel::c

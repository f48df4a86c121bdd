#include "norlith/pattern.h"

#include <mutex>
#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "norlith/automaton.h"

namespace norlith::pattern {
namespace {

using Kind = Pat::Kind;
using Offsets = std::set<std::size_t>;

/// Where `pattern` can end when it starts at any of `starts`.
Offsets ends_from(const Pat& pattern, std::string_view text, const Offsets& starts) {
  const Pat::Shape& shape = pattern.shape();
  Offsets ends;
  switch (shape.kind) {
    case Kind::Ch:
    case Kind::Any:
    case Kind::Class:
      for (std::size_t start : starts) {
        if (start == text.size()) continue;
        auto [character, length] = base::utf8::decode(text, start);
        if (admits(shape, character)) ends.insert(start + length);
      }
      break;
    case Kind::Seq:
      ends = starts;
      for (const Pat& part : shape.parts) ends = ends_from(part, text, ends);
      break;
    case Kind::Alt:
      for (const Pat& part : shape.parts) ends.merge(ends_from(part, text, starts));
      break;
    case Kind::Star:
    case Kind::Plus:
      for (std::vector pending(starts.begin(), starts.end()); !pending.empty();) {
        std::size_t start = pending.back();
        pending.pop_back();
        for (std::size_t end : ends_from(shape.parts.front(), text, {start})) {
          if (end > start && ends.insert(end).second) pending.push_back(end);
        }
      }
      break;
    case Kind::Opt: ends = ends_from(shape.parts.front(), text, starts); break;
  }
  if (shape.kind == Kind::Star || shape.kind == Kind::Opt)
    ends.insert(starts.begin(), starts.end());
  return ends;
}

/// How a dialect spells its regular expressions.
struct Spelling {
  std::string_view pattern_opener;
  std::string_view group_opener;
  std::string_view separator;
  std::string_view closer;
  std::string_view escaped_outside_class;
  std::string_view escaped_inside_class;
};

const Spelling& spelling_of(Dialect dialect) {
  static constexpr Spelling spellings[] = {
      {"(", "(?:", "|", ")", "$()*+.?[{}|/\\^", "-]/\\^"},
      {"%(", "%(", "|", ")", " !\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~\x7F", "-]\\^"},
      {"\\(?:", "\\(?:", "\\|", "\\)", "$*+.?[]\\^", ""},
  };
  return spellings[static_cast<std::size_t>(dialect)];
}

void write_class(const Pat::Shape& shape, std::string& out, Dialect dialect) {
  out += shape.negated ? "[^" : "[";
  for (const ClassItem& item : shape.items) {
    out += escape_for(item.low, true, dialect);
    if (item.is_range) out += "-" + escape_for(item.high, true, dialect);
  }
  out += ']';
}

void write_quantified(const Pat& part, char quantifier, std::string& out, Dialect dialect) {
  bool bracketed = part.shape().kind > Kind::Class;
  if (bracketed) out += spelling_of(dialect).pattern_opener;
  part.write(out, true, dialect);
  if (bracketed) out += spelling_of(dialect).closer;
  out += quantifier;
}

Pat make_class(std::string_view characters, CharRanges ranges, bool negated) {
  Pat::Shape shape{.kind = Kind::Class, .negated = negated};
  for (char32_t single : base::utf8::Chars(characters))
    shape.items.push_back({single, single, false});
  for (auto [low, high] : ranges) shape.items.push_back({low, high, true});
  return Pat(std::move(shape));
}

}  // namespace

struct Pat::Data {
  explicit Data(Shape given) : shape(std::move(given)) {}

  Shape shape;
  mutable std::once_flag compiled;
  mutable std::unique_ptr<const Automaton> automaton;
};

Pat::Pat(Shape shape) : data_(std::make_shared<const Data>(std::move(shape))) {}

const Pat::Shape& Pat::shape() const { return data_->shape; }

const Automaton& Pat::automaton() const {
  std::call_once(data_->compiled, [&] { data_->automaton = std::make_unique<Automaton>(*this); });
  return *data_->automaton;
}

std::vector<std::size_t> Pat::ends(std::string_view text, std::size_t position) const {
  Offsets found = ends_from(*this, text, {position});
  return {found.begin(), found.end()};
}

std::optional<std::size_t> Pat::longest(std::string_view text, std::size_t position) const {
  std::size_t end = automaton().longest(text, position);
  if (end == Automaton::no_match) return std::nullopt;
  return end;
}

void Pat::write(std::string& out, bool group, Dialect dialect) const {
  const Spelling& spelling = spelling_of(dialect);
  const std::vector<Pat>& parts = shape().parts;
  switch (shape().kind) {
    case Kind::Ch: out += escape_for(shape().character, false, dialect); return;
    case Kind::Any: out += '.'; return;
    case Kind::Class: return write_class(shape(), out, dialect);
    case Kind::Seq:
      for (const Pat& part : parts) part.write(out, true, dialect);
      return;
    case Kind::Alt:
      if (group) out += spelling.pattern_opener;
      for (const Pat& part : parts) {
        if (&part != &parts.front()) out += spelling.separator;
        part.write(out, true, dialect);
      }
      if (group) out += spelling.closer;
      return;
    case Kind::Star: return write_quantified(parts.front(), '*', out, dialect);
    case Kind::Plus: return write_quantified(parts.front(), '+', out, dialect);
    case Kind::Opt: return write_quantified(parts.front(), '?', out, dialect);
  }
}

std::string Pat::to_js() const {
  std::string out = "/";
  write(out, false, Dialect::JavaScript);
  return out + "/";
}

Pat ch(char32_t character) { return Pat({.kind = Kind::Ch, .character = character}); }
Pat any() { return Pat({.kind = Kind::Any}); }
Pat seq(std::vector<Pat> parts) { return Pat({.kind = Kind::Seq, .parts = std::move(parts)}); }
Pat alt(std::vector<Pat> parts) { return Pat({.kind = Kind::Alt, .parts = std::move(parts)}); }
Pat opt(Pat part) { return Pat({.kind = Kind::Opt, .parts = {std::move(part)}}); }
Pat plus(Pat part) { return Pat({.kind = Kind::Plus, .parts = {std::move(part)}}); }
Pat star(Pat part) { return Pat({.kind = Kind::Star, .parts = {std::move(part)}}); }

Pat text(std::string_view characters) {
  std::vector<Pat> parts;
  for (char32_t character : base::utf8::Chars(characters)) parts.push_back(ch(character));
  return seq(std::move(parts));
}

Pat class_of(std::string_view characters, CharRanges ranges) {
  return make_class(characters, ranges, false);
}

Pat not_class(std::string_view characters, CharRanges ranges) {
  return make_class(characters, ranges, true);
}

std::string escape_for(char32_t character, bool in_class, Dialect dialect) {
  if (dialect != Dialect::Emacs) {
    if (character == U'\t') return "\\t";
    if (character == U'\n') return "\\n";
    if (character == U'\r') return "\\r";
  }
  const Spelling& spelling = spelling_of(dialect);
  std::string_view special =
      in_class ? spelling.escaped_inside_class : spelling.escaped_outside_class;
  bool is_special = character < 0x80 && special.contains(static_cast<char>(character));
  bool is_vim_control = dialect == Dialect::Vim && !in_class && character < U' ';
  std::string out = is_special || is_vim_control ? "\\" : "";
  base::utf8::append(out, character);
  return out;
}

std::string literal(Dialect dialect, std::string_view characters) {
  std::string out;
  for (char32_t character : base::utf8::Chars(characters))
    out += escape_for(character, false, dialect);
  return out;
}

std::string alternatives(Dialect dialect, std::span<const std::string> written) {
  return base::join(written, spelling_of(dialect).separator);
}

std::string group(Dialect dialect, std::span<const std::string> written) {
  const Spelling& spelling = spelling_of(dialect);
  std::string out(spelling.group_opener);
  return out.append(alternatives(dialect, written)).append(spelling.closer);
}

}  // namespace norlith::pattern

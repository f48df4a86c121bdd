#include "sorvel/present/pretty.h"

#include <algorithm>

#include "base/function_ref.h"
#include "base/match.h"
#include "base/text.h"
#include "base/utf8.h"
#include "sorvel/value/map.h"
#include "sorvel/value/view.h"

namespace sorvel::pretty {
namespace {

using value::ArrayData;
using value::MapVal;
using value::Member;
using value::Value;
using value::ViewVal;

using ItemAt = base::FunctionRef<Line(std::size_t)>;

constexpr std::string_view indent = "  ";

Line tokenized(std::string_view text) { return {tokens(text)}; }

Line elision(std::size_t count, std::size_t limit) {
  return Line::of(Face::Dim, base::format("… {} more", count - limit));
}

/// The items to show, with commas between them.
Line enclosed(std::string_view open, std::string_view close, std::size_t count, std::size_t limit,
              ItemAt item) {
  Line line = Line::of(Face::Plain, open);
  std::string_view separator;
  for (std::optional<std::size_t> position : bounded(count, limit)) {
    line.push(Face::Plain, std::exchange(separator, ", "));
    line.join(position ? item(*position) : elision(count, limit));
  }
  line.push(Face::Plain, close);
  return line;
}

/// Adds the items to show, each on an indented line; `gap` stands for the others.
void push_rows(Doc& doc, std::size_t count, std::size_t limit, const Line& gap, ItemAt item) {
  for (std::optional<std::size_t> position : bounded(count, limit)) {
    doc.push(Line::of(Face::Plain, indent));
    doc.lines.back().join(position ? item(*position) : gap);
  }
}

Line array_type(const value::Elem& elem, std::size_t rank) {
  Line line = Line::of(Face::Ident, "Array");
  line.push(Face::Plain, "<").push(Face::Ident, elem.fmt()).push(Face::Plain, ", ");
  line.push(Face::Number, std::to_string(rank)).push(Face::Plain, ">");
  return line;
}

Line spaced(Line first, Line second) {
  first.push(Face::Plain, " ").join(std::move(second));
  return first;
}

Line keys_line(const std::vector<std::string>& keys) {
  auto key = [&keys](std::size_t i) { return Line::of(Face::Strong, keys[i]); };
  return spaced(Line::of(Face::Ident, "Map"), enclosed("{", "}", keys.size(), one_line_limit, key));
}

Line list_line(const Value::List& items) {
  Line line = spaced(Line::of(Face::Ident, "List"), Line::of(Face::Dim, "n="));
  line.push(Face::Number, std::to_string(items.size()));
  return line;
}

Line view_line(const ViewVal& view) {
  Line kind = Line::of(Face::Ident, view.kind_word());
  std::optional<std::string> detail = view_detail(view);
  return detail ? spaced(std::move(kind), Line::of(Face::Dim, *detail)) : kind;
}

Doc field_doc(const ArrayData& field, std::size_t limit) {
  if (field.rank() == 1) return Doc::one(spaced(fiber(field), box_and_sites(field, limit)));
  Doc doc = Doc::one(spaced(fiber(field), tokenized(field.space().fmt())));
  // A field of higher rank shows all its sites as one row.
  std::size_t rows = field.rank() == 2 ? field.shape()[0] : 1;
  std::size_t length = field.rank() == 2 ? field.shape()[1] : field.count();
  push_rows(doc, rows, limit, Line::of(Face::Dim, "…"),
            [&](std::size_t row) { return sample(field, row * length, length, limit); });
  return doc;
}

Doc list_doc(const Value::List& items, std::size_t limit) {
  Doc doc = Doc::one(Line::of(Face::Ident, "List"));
  push_rows(doc, items.size(), limit, elision(items.size(), limit), [&items](std::size_t i) {
    Line line = Line::of(Face::Dim, std::to_string(i));
    line.push(Face::Plain, indent).join(one_line(items[i]));
    return line;
  });
  return doc;
}

Doc map_doc(const MapVal& map, std::size_t limit) {
  std::size_t longest = 0;
  for (const std::string& key : map.keys()) longest = std::max(longest, base::utf8::count(key));
  Doc doc = Doc::one(Line::of(Face::Ident, "Map"));
  push_rows(doc, map.size(), limit, elision(map.size(), limit), [&](std::size_t i) {
    Line line = Line::of(Face::Strong, map.key(i));
    line.pad_to(longest).push(Face::Plain, indent).join(member(map, i));
    return line;
  });
  return doc;
}

Doc unnamed(const Value& shown, std::size_t limit) {
  if (shown.is_array() && shown.as_array().rank() > 0) return field_doc(shown.as_array(), limit);
  if (shown.is_list()) return list_doc(shown.as_list(), limit);
  if (shown.is_map()) return map_doc(shown.as_map(), limit);
  return Doc::one(one_line(shown));
}

}  // namespace

std::vector<std::optional<std::size_t>> bounded(std::size_t count, std::size_t limit) {
  bool whole = limit == 0 || limit >= count;
  std::size_t leading = whole ? count : limit - limit / 2;
  std::vector<std::optional<std::size_t>> positions;
  for (std::size_t i = 0; i < leading; ++i) positions.push_back(i);
  if (whole) return positions;
  positions.push_back(std::nullopt);
  for (std::size_t i = count - limit / 2; i < count; ++i) positions.push_back(i);
  return positions;
}

Doc value(std::optional<std::string_view> name, const Value& shown, std::size_t limit) {
  Doc doc = unnamed(shown, limit);
  if (name) {
    Line head = Line::of(Face::Strong, *name);
    head.push(Face::Plain, " = ").join(std::move(doc.lines.front()));
    doc.lines.front() = std::move(head);
  }
  return doc;
}

Line one_line(const Value& shown) {
  if (shown.is_str()) return Line::of(Face::Literal, pretty::quoted(shown.as_str()));
  if (const ArrayData* field = shown.if_array(); field && field->rank() > 0) {
    return spaced(fiber(*field), box_and_sites(*field, one_line_limit));
  }
  if (shown.is_list()) return list_line(shown.as_list());
  if (shown.is_map()) return keys_line(shown.as_map().keys());
  if (shown.is_view()) return view_line(shown.as_view());
  if (shown.is_absent()) return Line::of(Face::Dim, shown.fmt());
  return tokenized(shown.fmt());
}

Line member(const MapVal& map, std::size_t i) {
  if (const Value* held = map.held_at(i)) return one_line(*held);
  return base::match(
      map.member(i).what,
      [](const Member::Field& field) {
        return spaced(array_type(field.elem, field.space.rank()), tokenized(field.space.fmt()));
      },
      [](const Member::Group& group) { return keys_line(group.names); },
      [](const Member::Small& small) { return one_line(small.value); },
      [](const Member::Refused& refused) { return Line::of(Face::Error, refused.why); });
}

Line fiber(const ArrayData& field) { return array_type(field.elem(), field.rank()); }

Line box_and_sites(const ArrayData& field, std::size_t limit) {
  return spaced(tokenized(field.space().fmt()), sample(field, 0, field.count(), limit));
}

Line sample(const ArrayData& field, std::size_t first, std::size_t count, std::size_t limit) {
  return enclosed("[", "]", count, limit,
                  [&](std::size_t i) { return one_line(Value::site_of(field, first + i)); });
}

std::optional<std::string> view_detail(const ViewVal& view) {
  if (view.elements()) return plural(view.elements()->size(), "element");
  if (const auto* block = view.as<ViewVal::Block>()) return plural(block->rows.size(), "row");
  const auto* control = view.as<value::ControlVal>();
  if (!control || control->ports.empty()) return std::nullopt;
  return "→ " + base::join(control->ports, ", ", [](const value::Written& to) { return to.port; });
}

}  // namespace sorvel::pretty

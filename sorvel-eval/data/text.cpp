#include "sorvel-eval/data/text.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::data::text {
namespace {

using Fields = std::vector<std::string_view>;
using Lines = std::span<const std::string_view>;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::string_view content(std::string_view line) { return line.substr(0, line.find('#')); }
bool is_blank(std::string_view text) { return base::trim_start(text).empty(); }
bool is_number(std::string_view field) { return base::parse_real(field).has_value(); }

/// The line as it would name columns, which it may do from inside a comment.
std::string_view uncommented(std::string_view line) {
  line = base::trim_start(line);
  return line.substr(line.starts_with('#') ? 1 : 0);
}

Fields split(std::string_view text, bool commas) {
  if (!commas) return base::words(text);
  Fields fields = base::split(text, ",");
  for (std::string_view& field : fields) field = base::trim(field);
  return fields;
}

Fields split(std::string_view text) { return split(text, text.contains(',')); }

bool is_data(std::string_view line) {
  return !is_blank(content(line)) && std::ranges::all_of(split(content(line)), is_number);
}

/// The nearest line above `line` that could name columns.
std::optional<std::size_t> written_above(Lines lines, std::size_t line) {
  while (line-- > 0) {
    if (!is_blank(uncommented(lines[line]))) return line;
  }
  return std::nullopt;
}

/// A faulty first row would pass for the names. When `chosen` and the lines above it look like
/// such rows under a line of names, this is that line.
std::size_t above_faulty_rows(Lines lines, std::size_t chosen) {
  std::size_t columns = split(content(uncommented(lines[chosen]))).size();
  for (std::optional<std::size_t> line = chosen; line; line = written_above(lines, *line)) {
    Fields fields = split(content(uncommented(lines[*line])));
    if (fields.size() != columns) break;
    if (std::ranges::none_of(fields, is_number)) return *line;
    if (is_blank(content(lines[*line]))) break;
  }
  return chosen;
}

Result<std::size_t> find_header(Lines lines) {
  if (auto row = std::ranges::find_if(lines, is_data); row != lines.end()) {
    if (auto header = written_above(lines, row - lines.begin())) {
      return above_faulty_rows(lines, *header);
    }
    return base::fail(
        "a table must name its columns on a line above the first row of numbers; the first line "
        "is already data");
  }
  auto header = std::ranges::find_if_not(lines, is_blank, uncommented);
  if (header != lines.end()) return header - lines.begin();
  return base::fail("a table must name its columns on its first line; the file has no lines");
}

Result<> check_names(const Fields& names, std::size_t line) {
  std::unordered_set<std::string_view> taken;
  for (std::string_view name : names) {
    if (name.empty()) return base::fail("line {}: column {} has no name", line, taken.size() + 1);
    if (!taken.insert(name).second) {
      return base::fail("line {}: a table's column names must be distinct; `{}` appears twice",
                        line, name);
    }
  }
  return {};
}

std::vector<std::string_view> lines_of(std::string_view text) {
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  return base::lines(text);
}

}  // namespace

std::optional<std::string> not_a_table(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  if (std::ranges::any_of(lines, is_data)) return std::nullopt;
  auto first = std::ranges::find_if_not(lines, is_blank, uncommented);
  if (first == lines.end() || first->find_first_of(",\t") != first->npos) return std::nullopt;
  return "its first line has no tab or comma";
}

Result<Value> read_table(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  std::size_t header = TRY(find_header(lines));
  std::string_view heading = content(uncommented(lines[header]));
  bool commas = heading.contains(',');
  Fields names = split(heading, commas);
  TRY(check_names(names, header + 1));

  std::vector<std::vector<double>> columns(names.size());
  for (std::size_t line = header + 1; line < lines.size(); ++line) {
    std::string_view row = content(lines[line]);
    if (is_blank(row)) continue;
    Fields fields = split(row, commas);
    if (fields.size() != names.size()) {
      return base::fail(
          "line {}: a row must give one field per column; the header names {} and this row gives "
          "{}",
          line + 1, names.size(), fields.size());
    }
    for (std::size_t column = 0; column < names.size(); ++column) {
      std::optional<double> number = base::parse_real(fields[column]);
      if (!number) {
        return base::fail("line {}: column `{}` has `{}`, which is not a number", line + 1,
                          names[column], fields[column]);
      }
      columns[column].push_back(*number);
    }
  }

  std::vector<value::MapEntry> entries;
  for (std::size_t column = 0; column < names.size(); ++column) {
    entries.push_back({std::string(names[column]), Value::series(std::move(columns[column]))});
  }
  return Value::map(value::MapVal::held(std::move(entries)));
}

}  // namespace sorvel_eval::data::text

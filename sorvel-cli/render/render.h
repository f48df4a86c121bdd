// Values as data: the forms of `--format` other than the laid-out one, and the rows of a watch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "sorvel-cli/render/options.h"
#include "sorvel/present/term.h"
#include "sorvel/value/value.h"

namespace sorvel_cli::render {

/// One cell of a table, which programs read: the display text of the value, but with every
/// number, however deep, in the shortest text that reads back to it, every item and site of it
/// written, a sum by its variant and payload, and each text quoted on one line.
std::string tsv(const sorvel::value::Value& value);

/// The one-line form of the value printer, unstyled, with tabs and line feeds as spaces.
std::string plain(const sorvel::value::Value& value);

Result<std::string> literal(const sorvel::value::Value& value);

/// What every form leaves out of `value`: each entry of a Map in it, however deep, that cannot be
/// read, as "`key`: why".
std::vector<std::string> unreadable_members(const sorvel::value::Value& value);

/// "leaves out 2 members that cannot be read — `s`: why; `v`: why", for the note that follows
/// the one who shows `value`; nothing when every member was read.
std::optional<std::string> left_out_note(const sorvel::value::Value& value);

/// One sampled column of a watch's row.
struct Cell {
  /// The evaluation was refused or stopped.
  struct Error {};
  /// Stands in place of a value.
  struct Text {
    std::string text;
  };

  std::string name;
  std::variant<sorvel::value::Value, Error, Text> content;
};

/// The row without its line feed.
std::string trace_row(std::span<const Cell> row, Format format, const sorvel::term::Ink& ink);

}  // namespace sorvel_cli::render

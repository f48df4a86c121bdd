#include "sorvel-cli/readout/screen.h"

#include <algorithm>

#include "base/checked.h"
#include "base/utf8.h"

namespace sorvel_cli::readout {
namespace {

/// The terminal shows nothing of what lies between these two until the second.
constexpr std::string_view begin_update = "\x1b[?2026h";
constexpr std::string_view end_update = "\x1b[?2026l";

constexpr std::string_view cursor_hide = "\x1b[?25l";
constexpr std::string_view cursor_show = "\x1b[?25h";
constexpr std::string_view cursor_to_left_edge = "\x1b[1G";
constexpr std::string_view cursor_down = "\x1b[1B";
constexpr std::string_view clear_rest_of_line = "\x1b[K";
constexpr std::string_view clear_rest_of_screen = "\x1b[J";
constexpr std::string_view reset_style = "\x1b[0m";

std::string cursor_up(std::size_t lines) {
  return lines == 0 ? "" : base::format("\x1b[{}A", std::min<std::size_t>(lines, 65535));
}

std::string redrawn(const Lines& shown, const Lines& frame) {
  std::string bytes;
  bytes.append(begin_update).append(cursor_hide).append(cursor_to_left_edge);
  bytes.append(cursor_up(shown.size()));
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (i < shown.size() && shown[i] == frame[i]) {
      bytes.append(cursor_down);
    } else {
      bytes.append(frame[i]).append(clear_rest_of_line).append("\r\n");
    }
  }
  if (frame.size() < shown.size()) bytes.append(clear_rest_of_screen);
  return bytes.append(cursor_show).append(end_update);
}

std::string appended(const Lines& frame) {
  std::string bytes;
  for (const std::string& line : frame) bytes.append(line).append("\n");
  return bytes;
}

/// The bytes of the escape sequence with which `text` starts.
std::size_t sequence_length(std::string_view text) {
  auto parameters = text.begin() + (text.starts_with("\x1b[") ? 2 : 1);
  auto last = std::find_if(parameters, text.end(), [](char c) { return c >= '@' && c <= '~'; });
  return last - text.begin() + (last != text.end());
}

}  // namespace

Result<> Screen::draw(Lines frame) {
  hidden_ = hidden_ || in_place;
  Result<> written = out_(in_place ? redrawn(shown_, frame) : appended(frame));
  if (!written) {
    show_cursor();
    return written;
  }
  shown_ = std::move(frame);
  hidden_ = false;
  return {};
}

void Screen::show_cursor() {
  if (hidden_) hidden_ = !out_(std::string(end_update).append(cursor_show));
}

Lines fit(Lines lines, std::size_t height) {
  std::size_t room = base::saturating_sub(height, 2);
  if (lines.size() <= room) return lines;
  std::size_t dropped = lines.size() - room + 1;
  lines.resize(room);
  if (room > 0) lines.back() = base::format("… ({} more lines)", dropped);
  return lines;
}

std::string clip(std::string_view text, std::size_t width) {
  std::size_t end = 0;
  std::size_t columns = 0;
  bool styled = false;
  while (end < text.size()) {
    if (text[end] == '\x1b') {
      end += sequence_length(text.substr(end));
      styled = !text.substr(0, end).ends_with(reset_style);
      continue;
    }
    base::utf8::Char next = base::utf8::decode(text, end);
    std::size_t wider = columns + base::utf8::display_width(next.code);
    if (wider > width) break;
    columns = wider;
    end += next.bytes;
  }
  return std::string(text.substr(0, end))
      .append(styled ? reset_style : "")
      .append(width - columns, ' ');
}

}  // namespace sorvel_cli::readout

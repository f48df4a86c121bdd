#include "vistrel/window/log_screen.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/text.h"

namespace vistrel::window::screen {
namespace {

constexpr double indent_width = 14;

const Color& level_ink(log::Level level, const Chrome& palette) {
  switch (level) {
    case log::Level::Event: return palette.accent;
    case log::Level::Info: return palette.fg;
    case log::Level::Warn: return palette.warn;
    case log::Level::Error: return palette.err;
  }
  return palette.fg;
}

/// The lines of one message, which may carry a quoted line of source.
class Entries {
 public:
  Entries(Canvas& canvas, const Chrome& palette, double text_width)
      : canvas_(canvas), palette_(palette), width_(text_width) {}

  std::vector<LogLine> entry(std::string_view text, const std::optional<log::Src>& detail,
                             const Color& ink, std::string stamp_text, std::size_t record) {
    std::string_view headline = text;
    std::optional<std::string_view> explanation;
    std::size_t dash = text.find(" — ");
    if (detail && dash != text.npos) {
      headline = text.substr(0, dash);
      explanation = text.substr(dash + std::string_view(" — ").size());
    }
    std::vector<LogLine> lines;
    for (std::string& piece : wrap(headline, width_, sans())) {
      lines.push_back({std::exchange(stamp_text, {}), {{std::move(piece), ink}}, 0, record});
    }
    if (!detail) return lines;
    lines.push_back({{}, {}, 0, record});
    std::string prefix = base::format("{} │ ", detail->line);
    double prefix_width = canvas_.measure_mono(prefix, text_size).width;
    auto source =
        wrap(detail->text, std::max(width_ - indent_width - prefix_width, indent_width), mono());
    for (std::size_t piece = 0; piece < source.size(); ++piece) {
      LogLine line{{}, {}, indent_width, record, true};
      if (piece == 0) {
        line.runs = {{prefix, palette_.dim}, {source[0], palette_.fg}};
      } else {
        line.indent += prefix_width;
        line.runs = {{source[piece], palette_.fg}};
      }
      lines.push_back(std::move(line));
    }
    if (explanation) {
      lines.push_back({{}, {}, 0, record});
      for (std::string& piece :
           wrap(*explanation, std::max(width_ - indent_width, indent_width), sans())) {
        lines.push_back({{}, {{std::move(piece), palette_.dim}}, indent_width, record});
      }
    }
    lines.push_back({{}, {}, 0, record});
    return lines;
  }

 private:
  std::function<double(std::string_view)> sans() {
    return [this](std::string_view text) { return canvas_.measure(text, text_size).width; };
  }
  std::function<double(std::string_view)> mono() {
    return [this](std::string_view text) { return canvas_.measure_mono(text, text_size).width; };
  }

  Canvas& canvas_;
  const Chrome& palette_;
  double width_;
};

void draw_line(Canvas& canvas, const LogLine& line, const Chrome& palette, double stamp_right,
               double text_left, double top) {
  if (!line.stamp.empty())
    canvas.run_mono(line.stamp, palette.dim, text_size, stamp_right, top, 1, 0);
  double x = text_left + line.indent;
  for (const auto& [text, ink] : line.runs) {
    if (line.mono) {
      canvas.run_mono(text, ink, text_size, x, top, 0, 0);
      x += canvas.measure_mono(text, text_size).width;
    } else {
      canvas.run(text, ink, text_size, x, top, 0, 0);
      x += canvas.advance(text, text_size);
    }
  }
}

}  // namespace

std::string stamp(std::chrono::nanoseconds at) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at).count();
  if (seconds < 3600) return base::format("{}:{:02}", seconds / 60, seconds % 60);
  return base::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::vector<std::string> wrap(std::string_view text, double width,
                              const std::function<double(std::string_view)>& measure) {
  if (text.empty() || measure(text) <= width) return {std::string(text)};
  std::vector<std::string> lines;
  std::string current;
  auto finish = [&] {
    if (!current.empty()) lines.push_back(std::exchange(current, {}));
  };
  for (std::string_view word : base::words(text)) {
    std::string joined = current.empty() ? std::string(word) : base::format("{} {}", current, word);
    if (measure(joined) <= width) {
      current = std::move(joined);
      continue;
    }
    finish();
    if (measure(word) <= width) {
      current = word;
      continue;
    }
    for (std::size_t piece = 0; piece < word.size();) {
      std::size_t next = piece + 1;
      while (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80) ++next;
      std::string longer = current + std::string(word.substr(piece, next - piece));
      if (measure(longer) > width && !current.empty()) {
        finish();
        current = word.substr(piece, next - piece);
      } else {
        current = std::move(longer);
      }
      piece = next;
    }
  }
  finish();
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::vector<LogLine> standing_lines(std::span<const log::Standing> problems, std::size_t budget,
                                    const Chrome& palette, Canvas& canvas, double text_width) {
  if (budget == 0) return {};
  std::vector<LogLine> lines;
  std::string count = problems.empty() ? "nothing standing"
                      : problems.size() == 1
                          ? "1 standing problem"
                          : base::format("{} standing problems", problems.size());
  lines.push_back({{}, {{count, palette.dim}}});
  Entries entries(canvas, palette, text_width);
  for (std::size_t problem = 0; problem < problems.size(); ++problem) {
    const log::Standing& standing = problems[problem];
    std::vector<LogLine> entry =
        entries.entry(base::format("× {}", standing.message), standing.detail,
                      level_ink(standing.level, palette), {}, 0);
    if (lines.size() + entry.size() + 2 > budget) {
      lines.push_back(
          {{}, {{base::format("… and {} more", problems.size() - problem), palette.dim}}});
      break;
    }
    std::ranges::move(entry, std::back_inserter(lines));
  }
  if (!lines.back().runs.empty()) lines.push_back({});
  if (lines.size() > budget) lines.resize(budget);
  return lines;
}

Painted paint_log(Canvas& canvas, std::uint64_t scroll, const Chrome& palette,
                  std::span<const log::Standing> problems, double width, double height) {
  double scale = canvas.scale();
  Panel geometry = panel(width, height, scale);
  const Rect& area = geometry.rect;
  double pad = geometry.pad, line = geometry.line;
  if (line + 2 * pad > area.height()) return {area, 0};
  std::size_t rows = std::max<std::size_t>(std::floor((area.height() - 2 * pad) / line), 1);
  double stamp_width = canvas.measure_mono("00:00", text_size).width;
  double text_left = stamp_width + 2 * pad;
  double text_width = std::max(width - text_left - pad - 3 * scale - pad, line);

  std::vector<LogLine> standing =
      standing_lines(problems, std::min(rows / 2, rows - 1), palette, canvas, text_width);
  std::size_t records_room = rows - standing.size();

  auto log = log::shared();
  std::vector<LogLine> gathered;
  std::uint64_t needed = records_room + scroll < records_room ? UINT64_MAX : records_room + scroll;
  Entries entries(canvas, palette, text_width);
  for (std::size_t place = log->records.size(); place > 0 && gathered.size() < needed; --place) {
    const log::Record& record = log->records[place - 1];
    std::vector<LogLine> entry =
        entries.entry(record.message, record.detail, level_ink(record.level, palette),
                      stamp(record.at), place - 1);
    gathered.insert(gathered.begin(), std::make_move_iterator(entry.begin()),
                    std::make_move_iterator(entry.end()));
  }
  std::uint64_t effective = std::min<std::uint64_t>(
      scroll, gathered.size() > records_room ? gathered.size() - records_room : 0);
  std::size_t end = gathered.size() - effective;
  std::size_t begin = end > records_room ? end - records_room : 0;

  canvas.fill(palette.panel, area);
  canvas.fill(palette.edge, Rect{0, area.y0, width, area.y0 + scale});
  double y = area.y0 + pad;
  if (!standing.empty()) {
    canvas.fill(palette.band, Rect{0, area.y0, width, area.y0 + pad + standing.size() * line});
  }
  for (const LogLine& shown : standing) {
    draw_line(canvas, shown, palette, text_left - pad, text_left, y);
    y += line;
  }
  double track_top = y;
  for (std::size_t at = begin; at < end; ++at) {
    draw_line(canvas, gathered[at], palette, text_left - pad, text_left, y);
    y += line;
  }
  if (begin < end && !log->records.empty()) {
    double total = static_cast<double>(log->records.size());
    double first = static_cast<double>(gathered[begin].record);
    double last = static_cast<double>(gathered[end - 1].record);
    double track = area.y1 - pad - track_top;
    if ((last + 1 - first) / total < 1 && track > 0) {
      Rect thumb{width - pad - 3 * scale, track_top + first / total * track, width - pad,
                 track_top + (last + 1) / total * track};
      double radius = std::min(1.5 * scale, std::min(thumb.width(), thumb.height()) / 2);
      canvas.fill(palette.rule, platform::vector::RoundedRect{thumb, radius});
    }
  }
  return {area, effective};
}

}  // namespace vistrel::window::screen

#include "sorvel-eval/plan/model.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel/value/fmt.h"

namespace sorvel_eval::plan {
namespace {

using sorvel::fmt::fmt_f64;

template <class T>
void overwrite(std::optional<T>& earlier, std::optional<T>& later) {
  if (later) earlier = std::move(later);
}

template <class T>
void accumulate(std::vector<T>& earlier, std::vector<T>& later) {
  for (T& entry : later) earlier.push_back(std::move(entry));
}

template <class T, class Key>
void overwrite_by(Key key, std::vector<T>& earlier, std::vector<T>& later) {
  for (T& entry : later) {
    auto same = std::ranges::find(earlier, key(entry), key);
    (same == earlier.end() ? earlier.emplace_back() : *same) = std::move(entry);
  }
}

template <class T>
Result<> check_distinct(const std::vector<Stated<T>>& entries, std::string_view nouns) {
  auto out = [](const Stated<T>& entry) -> const std::string& { return entry.value.out; };
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    if (std::ranges::find(entries.begin(), entry, out(*entry), out) != entry) {
      return base::fail(
          "`{}`: two {} write `{}`, and the file would keep only the later's; give each its own "
          "destination",
          entry->source, nouns, out(*entry));
    }
  }
  return {};
}

struct Row {
  std::string key;
  std::string value;
  std::string_view source;
};

std::string quoted(std::string_view word) { return base::format("\"{}\"", word); }

std::string spell_port(const Value& value) {
  if (value.is_int()) return std::to_string(value.as_int());
  if (value.is_real()) return fmt_f64(value.as_real());
  if (value.is_bool()) return value.as_bool() ? "true" : "false";
  return value.is_str() ? quoted(value.as_str()) : value.type_name();
}

std::string spell(const std::string& text) { return text; }

std::string spell(const Checkpoint& checkpoint) {
  return base::format("{}{} {}", checkpoint.clock ? *checkpoint.clock + ":" : "",
                      checkpoint.cadence.word(), checkpoint.out);
}

std::string spell(const Record& watch) {
  return spell(Checkpoint{watch.cadence, watch.out, watch.clock}) + " " +
         base::join(watch.names, " ");
}

template <class T>
void add_numbered(std::vector<Row>& rows, std::string_view key,
                  const std::vector<Stated<T>>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    rows.push_back({base::format("{}[{}]", key, i), spell(entries[i].value), entries[i].source});
  }
}

std::vector<Row> rows_of(const Plan& plan) {
  std::vector<Row> rows;
  if (const auto& engine = plan.engine) {
    rows.push_back(
        {"strategy.engine", quoted(sorvel::strategy::spelling(engine->value)), engine->source});
  }
  if (const auto& precision = plan.precision) {
    rows.push_back({"strategy.precision", quoted(name(precision->value)), precision->source});
  }
  if (plan.pace) rows.push_back({"pace", fmt_f64(plan.pace->value), plan.pace->source});
  for (const auto& [port, setting] : plan.ports) {
    rows.push_back({"ports." + port, spell_port(setting.value), setting.source});
  }
  add_numbered(rows, "until", plan.until);
  add_numbered(rows, "guard", plan.guard);
  add_numbered(rows, "record", plan.record);
  add_numbered(rows, "checkpoint", plan.checkpoint);
  if (plan.print) {
    rows.push_back({"print", base::join(plan.print->value, ", "), plan.print->source});
  }
  return rows;
}

}  // namespace

std::optional<Cadence> Cadence::read(std::string_view word) {
  word = base::trim(word);
  if (word == "stop") return stop();
  if (std::optional<double> units = base::parse_real(word)) return every(*units);
  return std::nullopt;
}

std::string Cadence::word() const {
  if (!interval) return "stop";
  std::string display = fmt_f64(*interval);
  return base::parse_real(display) == interval ? display : sorvel::fmt::round_trip(*interval);
}

Plan Plan::merge(Plan earlier, Plan later) {
  auto port_name = [](const auto& port) -> const std::string& { return port.first; };
  auto destination = [](const auto& entry) -> const std::string& { return entry.value.out; };
  overwrite(earlier.engine, later.engine);
  overwrite(earlier.precision, later.precision);
  overwrite(earlier.pace, later.pace);
  overwrite_by(port_name, earlier.ports, later.ports);
  accumulate(earlier.until, later.until);
  accumulate(earlier.guard, later.guard);
  overwrite_by(destination, earlier.record, later.record);
  overwrite_by(destination, earlier.checkpoint, later.checkpoint);
  overwrite(earlier.print, later.print);
  return earlier;
}

Result<> Plan::check_destinations() const {
  TRY(check_distinct(record, "watches"));
  return check_distinct(checkpoint, "checkpoints");
}

std::string Plan::effective() const {
  std::vector<Row> rows = rows_of(*this);
  if (rows.empty()) return "plan: every key unstated — the run takes its defaults";
  std::size_t key_width = 0;
  std::size_t value_width = 0;
  for (const Row& row : rows) {
    key_width = std::max(key_width, base::utf8::count(row.key));
    value_width = std::max(value_width, base::utf8::count(row.value));
  }
  std::string text = "plan:";
  for (const Row& row : rows) {
    base::append(text, "\n  {}  {}  {}", base::pad_end(row.key, key_width),
                 base::pad_end(row.value, value_width), row.source);
  }
  return text;
}

}  // namespace sorvel_eval::plan

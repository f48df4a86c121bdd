#include "sorvel-cli/readout/account.h"

#include <unistd.h>

#include "platform/os/file.h"
#include "platform/os/terminal.h"
#include "sorvel-cli/readout/account_tables.h"
#include "sorvel-cli/readout/update_table.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-eval/report/units.h"

namespace sorvel_cli::readout {
namespace {

struct Account {
  Level level;
  std::size_t width;
  pretty::Doc text{};

  void note(std::string_view sentence) { report_line(text, sentence, Face::Dim, 0, width); }

  void add_kernels(std::span<const ExecutionKernel> kernels) {
    if (kernels.empty()) return note("no compiled kernel calls recorded");
    // Of several engines, the table names each in a column.
    bool name_engines = level == Level::Summary || kernel_engines(kernels).size() < 2;
    text.push({});
    report_line(text, kernel_heading(kernels, name_engines), Face::Blue, 0, width);
    if (level == Level::Summary) return;

    text.extend(kernel_table(kernels, width, std::nullopt));
    note(
        "Prep includes compilation, input gathering and layout; kernel execution time is "
        "unmeasured.");
    note("Names identify source context, not which update called the kernel.");
    for (const ExecutionKernel* kernel : kernel_rows(kernels)) {
      if (kernel->launches > 0 && kernel->launches == kernel->successful_runs) continue;
      note(base::format("#{}: {} calls, {} successful answers", kernel->id,
                        grouped(kernel->launches), grouped(kernel->successful_runs)));
    }
  }

  void add_notes(const ExecutionBatch& batch) {
    std::string update = base::format("{} (line {})", batch.label, batch.line);
    if (batch.interpretation_reason && !batch.interpretation_reason->contains("Map")) {
      note(base::format("{}: {}", update, *batch.interpretation_reason));
    }
    if (batch.setup_seconds) {
      note(base::format("{}: compile {} · code {}", update, table::span(*batch.setup_seconds),
                        batch.code_bytes ? held(*batch.code_bytes) : "unmeasured"));
    }
  }
};

}  // namespace

pretty::Doc execution_doc(const Execution& execution, Level level, std::size_t width) {
  if (level == Level::None) return {};
  Account account{level, width, updates_doc(execution.updates, width, std::nullopt)};
  account.add_kernels(execution.kernels);
  if (level >= Level::Detail) {
    for (const ExecutionBatch& batch : execution.updates) account.add_notes(batch);
  }
  if (level == Level::Profile && !execution.symbols.empty()) {
    account.text.push({});
    account.text.extend(profile_table(execution.symbols, width, std::nullopt, false));
  }
  return std::move(account.text);
}

Lines execution_piped(const Execution& execution, Level level, std::size_t width) {
  pretty::Doc account = execution_doc(execution, level, width);
  Lines texts;
  for (const pretty::Line& line : account.lines) texts.push_back(line.plain());
  return texts;
}

std::size_t account_width() {
  if (!platform::os::is_terminal(STDERR_FILENO)) return 100;
  return platform::os::terminal_size(STDERR_FILENO).columns;
}

void print_account(const Execution& execution, Level level) {
  std::string text;
  for (const std::string& line : execution_piped(execution, level, account_width())) {
    text.append(line).append("\n");
  }
  // A failure of either stream is no failure of the account; that of the first is kept for the end.
  std::ignore = streams::flush();
  std::ignore = platform::os::write_all(STDERR_FILENO, text);
}

}  // namespace sorvel_cli::readout

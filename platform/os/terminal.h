// The terminal behind a descriptor: its size, its raw mode, and the keys typed on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::os {

struct TerminalSize {
  std::size_t rows = 24;
  std::size_t columns = 80;
};

bool is_terminal(int descriptor);

/// 24 by 80 when there is no terminal, or it reports no size.
TerminalSize terminal_size(int descriptor);

/// Has keys arrive one by one and unechoed. Ctrl-C alone still raises its signal, which puts the
/// settings back. Fails without a terminal, and in a background job. One terminal at a time.
bool enter_raw_mode(int descriptor);

/// Puts back the settings that `enter_raw_mode` found, if it changed any. Safe in a signal handler.
void leave_raw_mode();

enum class Key : std::uint8_t { Up, Down, PageUp, PageDown, Home, End, Interrupt, Suspend };

/// Finds keys in a terminal's input. Other keys and sequences are dropped whole, and a sequence may
/// arrive in pieces.
class KeyParser {
 public:
  std::vector<Key> feed(std::string_view bytes);

 private:
  std::optional<Key> take(char byte);

  std::string sequence_;  ///< From its ESC on, while one is unfinished.
};

/// What has been typed so far, without waiting. Nothing once the input has ended or failed.
std::optional<std::string> read_typed(int descriptor);

/// These do to the process what Ctrl-C and Ctrl-Z do.
void raise_interrupt();
void raise_suspend();

/// How many times the process has gone on after it was stopped, as by Ctrl-Z and `fg`, counted
/// from the first call. While it was stopped, others may have written on its terminal.
std::uint64_t resumes();

}  // namespace platform::os

// Durations and rates as reports write them. The unit is chosen before rounding.
#pragma once

#include <chrono>
#include <string>

namespace sorvel_eval::table {

inline double seconds(std::chrono::nanoseconds time) {
  return std::chrono::duration<double>(time).count();
}

/// "2.50 s", "12.5 ms", "12.50 µs"
std::string span(double seconds);
inline std::string span(std::chrono::nanoseconds time) { return span(seconds(time)); }

/// "5.00", "15.0 k", "123 G"
std::string si(double amount);

}  // namespace sorvel_eval::table

// Settings of the C heap for a program that starts often and turns over large arrays.
#pragma once

namespace platform::os {

/// Call it before any thread starts.
void tune_heap();

}  // namespace platform::os

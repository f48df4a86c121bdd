// Settings of the C heap for a program that starts often and turns over large arrays.
#pragma once

namespace platform::os {

/// Call it before any thread starts.
void tune_heap();

/// Gives the system back every page of the heap that holds nothing, which the settings above
/// keep: a program that waits long between pieces of work calls it after a large one.
void release_free_heap();

}  // namespace platform::os

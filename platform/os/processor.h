// What the processor that runs this process offers the code compiled for it.
#pragma once

namespace platform::os {

/// The width, in bits, of the widest vector registers that this processor runs whole: 512 where it
/// has AVX-512, 256 where it has AVX, and 128 otherwise.
int widest_vector_bits();

}  // namespace platform::os

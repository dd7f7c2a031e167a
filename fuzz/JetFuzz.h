// What the Jet fuzz target does with one input, shared with the test that replays the seed corpus
// and every input the fuzzer ever found a fault with (fuzz/regressions/).
// Thread affinity: any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lyra::fuzz {

// Opens `size` bytes as a Jet database in memory and reads everything: every table's definition,
// rows and values (long values too), the dump's text forms and the consistency check. A damaged
// file may only raise ECorruptDatabase or ENotSupported, which are swallowed; anything else
// propagates (and a crash or a sanitizer report is a finding).
void ReadJetBytes(const std::uint8_t* data, std::size_t size);

}  // namespace lyra::fuzz

// libFuzzer entry: arbitrary bytes opened and read as a Jet 4 database (see JetFuzz.h).
//   cmake --preset fuzz && cmake --build --preset fuzz --target lyra_fuzz_jet
//   build/fuzz/fuzz/lyra_fuzz_jet -jobs=1 fuzz/corpus ../shared/fixtures/jet4
#include <cstddef>
#include <cstdint>

#include "JetFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lyra::fuzz::ReadJetBytes(data, size);
    return 0;
}

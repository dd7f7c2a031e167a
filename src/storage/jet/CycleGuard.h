// Detects a cycle in a chain of links (continuation pages, long-value pieces, overflow pointers) in
// constant memory: Brent's method keeps one remembered link and moves it at powers of two, so a
// chain that returns to a link it passed is caught within a few times the cycle's length.
// Thread affinity: any thread; a value per walk.
#pragma once

#include <cstdint>

namespace lyra::jet {

class TCycleGuard {
public:
    // Call with each link as the walk reaches it; true means the chain has come round to a link it
    // already passed.
    [[nodiscard]] bool Revisits(std::uint64_t link) noexcept {
        if (FHasSaved && link == FSaved) return true;
        if (++FSteps == FLimit) {
            FSaved = link;
            FHasSaved = true;
            FLimit *= 2;
            FSteps = 0;
        }
        return false;
    }

private:
    std::uint64_t FSaved = 0;
    bool FHasSaved = false;
    std::uint64_t FSteps = 0;
    std::uint64_t FLimit = 1;
};

}  // namespace lyra::jet

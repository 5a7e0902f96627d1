#pragma once
// What the level routing writes into a panel's overview view ten times a
// second: one audio level byte and one RF byte per strip in panel order. The
// overview draws them on its own redraw.
#include <array>
#include <cstdint>

namespace ks {

class LevelOverview {
public:
    virtual ~LevelOverview() = default;
    std::array<uint8_t, 128> levels{};
    std::array<uint8_t, 128> rfLevels{};
    // Called after a tick has written the arrays.
    virtual void levelsUpdated() {}
    // The strip manager's redraw request (20 a second): an overview that
    // knows what its next redraw changes asks for that part only and returns
    // true; false: the manager repaints the whole view.
    virtual bool redrawChanged() { return false; }
};

}  // namespace ks

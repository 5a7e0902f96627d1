#pragma once
// Windows whose place comes back from the settings stay reachable: a frame
// stored on a larger or another screen is moved (and, when too large, shrunk)
// onto the available area of the screen the window is now on.

class QWidget;

namespace ks {

// Moves the top-level window inside the available area of the screen under
// its centre (the primary screen when none is); a window larger than that
// area is made as small as its minimum size allows first. Call it after
// every restore of a stored frame.
void keepOnScreen(QWidget* window);

}  // namespace ks

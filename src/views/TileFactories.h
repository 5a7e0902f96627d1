#pragma once
// Makes the strip model's tiles and desk group buttons from this folder's
// widgets (ChannelStrip, GroupButton).

namespace ks {

void installTileFactories();

}  // namespace ks

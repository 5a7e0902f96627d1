#pragma once
// Tells the strip model (core) where the parts above it are: the engine's
// format, the performers, the receiver table, the snapshots, the client
// slots, and the widgets of its tiles and group buttons. Each entry reaches
// the part's shared instance when it is used, so nothing is built here.
// Called once by the application before anything else (and by the tests'
// main, which builds the same program).

namespace ks {

void installAppServices();

}  // namespace ks

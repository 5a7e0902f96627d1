#pragma once
// The local issue reporter: an unhandled fault (a crash signal or an
// uncaught exception) writes a short report into a file of its own in the
// user's state folder, and the program ends as it would have. Nothing is sent
// anywhere.

#include <QString>

namespace ks {

class FaultReporter {
public:
    // Installs the handlers once; reports go to reportFolder(). They run on
    // an alternate signal stack of the calling (main) thread, so that a stack
    // overflow is reported too, and then hand the signal on to the handler
    // installed before them (or end the program as the signal would have).
    static void install();
    static bool installed();
    // $XDG_STATE_HOME/kestrune/faults (default ~/.local/state/kestrune/faults).
    static QString reportFolder();
    // Writes a report with the reason into the folder now; returns its path
    // (empty when it could not be written). Used by the handlers' own path
    // for uncaught exceptions, and by tests.
    static QString writeReport(const QString& reason);
};

}  // namespace ks

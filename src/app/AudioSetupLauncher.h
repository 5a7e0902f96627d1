#pragma once
// Opens the desktop's audio connection tool: the first JACK or PipeWire
// patchbay program that is installed. None installed gives an alert.

#include <QStringList>

class QWidget;

namespace ks {

// Program names in the order they are tried.
QStringList audioSetupPrograms();
// Starts the first one found on the search path; false (after the alert) when none is.
bool launchAudioSetupUtility(QWidget* parent);

constexpr const char* kNoAudioSetupText =
    "No audio connection program found. Install qpwgraph, QjackCtl, Helvum, Patchage or Carla to connect "
    "audio devices.";

}  // namespace ks

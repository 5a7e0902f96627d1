#pragma once
// Desktop notices (a title, a text, no sound) through the desktop's
// notification service, org.freedesktop.Notifications on the session bus.
// Without a session bus, or without the service, the notice is skipped (and
// logged). Sending never waits for the service.

#include <QString>

namespace ks {

class DesktopNotifier {
public:
    // The application name the notices carry.
    static constexpr const char* kAppName = "Kestrune";
    // Returns false when the notice was skipped (no session bus).
    static bool deliver(const QString& title, const QString& text);
};

}  // namespace ks

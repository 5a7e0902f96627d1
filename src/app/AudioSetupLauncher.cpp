/*
 * Tries the patchbay programs in list order and stops at the first that starts, detached so that
 * it can outlive this program.
 */
#include "app/AudioSetupLauncher.h"

#include "app/Alerts.h"
#include "platform/Log.h"

#include <QProcess>
#include <QStandardPaths>

namespace ks {

QStringList audioSetupPrograms() { return {"qpwgraph", "qjackctl", "helvum", "patchage", "carla", "catia"}; }

bool launchAudioSetupUtility(QWidget* parent) {
    for (const QString& program : audioSetupPrograms()) {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) continue;
        if (QProcess::startDetached(path, {})) {
            systemLog("Started " + path);
            return true;
        }
        // An installed program that fails to start does not end the search; the alert comes only
        // after the whole list has failed.
        systemLog("Could not start " + path);
    }
    Alerts::current().alert(parent, kNoAudioSetupText);
    return false;
}

}  // namespace ks

/*
 * Runs the launch step once, and keeps the main window controller and the current path for other
 * code. The controller is set from outside or looked up on first need and then kept. Until it is
 * known, the path lives in a file-wide variable, so it can be set and read before there is a
 * window.
 */
#include "app/AppDelegate.h"

#include "app/FaultReporter.h"
#include "app/ViewController.h"
#include "core/ChannelStripManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace ks {

namespace {
QString g_currentPath;
}

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

// The observer added at launch captures this, so it has to be gone before the object is.
AppDelegate::~AppDelegate() { NotificationCenter::defaultCenter().removeObservers(this); }

void AppDelegate::applicationDidFinishLaunching() {
    if (launched_) return;
    launched_ = true;
    // 1. The issue reporter, local only: unhandled faults are written to a
    // report file; nothing is sent anywhere.
    FaultReporter::install();
    // 2.
    UserDefaults::standard().setValue(QStringLiteral("SUUpdaterIsInTestMode"), PlistValue::boolean(false));
    UserDefaults::standard().synchronize();
    // 3-4.
    updateMenuItems();
    NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("ChatMessagesChanged"), [this](const Notification&) { updateChatMenu(); }, this);
}

ViewController* AppDelegate::getMainVC() {
    // A failed lookup or a controller of another type gives null, which is not kept as found: the
    // next call looks again.
    if (!viewController_)
        viewController_ = qobject_cast<ViewController*>(ChannelStripManager::sharedInstance().mainViewController());
    return viewController_;
}

QString AppDelegate::currentPath() const {
    if (viewController_) return viewController_->currentPath();
    return g_currentPath;
}

void AppDelegate::setCurrentPath(const QString& path) {
    g_currentPath = path;
    if (viewController_) viewController_->setCurrentPath(path);
}

void AppDelegate::updateMenuItems() {}
void AppDelegate::updateChatMenu() {}

}  // namespace ks

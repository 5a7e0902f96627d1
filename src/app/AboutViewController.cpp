/*
 * Builds a small dialog of centred labels and one button, takes its version line from the app's
 * constants through versionText, and closes when the button is clicked.
 */
#include "app/AboutViewController.h"

#include "views/Fonts.h"
#include "app/AppInfo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ks {

// Both values go in with a single arg call, so a "%2" inside the short version would stay plain
// text; "2.1" and "45" give "Version 2.1 (45)".
QString AboutViewController::versionText(const QString& shortVersion, const QString& build) {
    return QString("Version %1 (%2)").arg(shortVersion, build);
}

AboutViewController::AboutViewController(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Kestrune");
    auto* name = new QLabel("Kestrune", this);
    name->setFont(fonts::nexaBold(28));
    name->setAlignment(Qt::AlignCenter);
    auto* line = new QLabel("Watches over the wireless microphones of a live show.", this);
    line->setAlignment(Qt::AlignCenter);
    versionLabel_ = new QLabel(versionText(kAppShortVersion, kAppBuild), this);
    versionLabel_->setFont(fonts::nexaLight(14));
    versionLabel_->setAlignment(Qt::AlignCenter);
    auto* close = new QPushButton("Close", this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &AboutViewController::closeClicked);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 16);
    layout->setSpacing(10);
    layout->addWidget(name);
    layout->addWidget(line);
    layout->addWidget(versionLabel_);
    layout->addLayout(buttons);
}

// QDialog treats the closing of a visible dialog as a rejection, so exec() would return Rejected.
void AboutViewController::closeClicked() { close(); }

}  // namespace ks

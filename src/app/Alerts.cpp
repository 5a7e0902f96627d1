#include "app/Alerts.h"

#include "platform/Log.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace ks {

namespace {

Alerts* installed = nullptr;

QString filterFor(const QStringList& extensions) {
    if (extensions.isEmpty()) return {};
    QStringList globs;
    for (const QString& e : extensions) globs << "*." + e;
    return QString("Kestrune files (%1)").arg(globs.join(' '));
}

}  // namespace

Alerts& Alerts::current() {
    static MessageBoxAlerts boxes;
    return installed ? *installed : boxes;
}

void Alerts::setCurrent(Alerts* alerts) { installed = alerts; }

int MessageBoxAlerts::alert(QWidget* parent, const QString& text, const QStringList& buttons) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle("Kestrune");
    box.setText(text);
    const QStringList titles = buttons.isEmpty() ? QStringList{"OK"} : buttons;
    QList<QAbstractButton*> made;
    for (int i = 0; i < titles.size(); ++i) {
        auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        made << box.addButton(titles[i], role);
    }
    box.setDefaultButton(qobject_cast<QPushButton*>(made.first()));
    box.exec();
    int index = made.indexOf(box.clickedButton());
    return index < 0 ? titles.size() - 1 : index;
}

QString MessageBoxAlerts::openFile(QWidget* parent, const QString& title, const QString& directory,
                                   const QStringList& extensions) {
    return QFileDialog::getOpenFileName(parent, title, directory, filterFor(extensions));
}

QString MessageBoxAlerts::saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                   const QStringList& extensions) {
    return QFileDialog::getSaveFileName(parent, title, suggestedPath, filterFor(extensions));
}

RecordingAlerts::RecordingAlerts() : previous_(installed) { setCurrent(this); }

RecordingAlerts::~RecordingAlerts() {
    if (installed == this) setCurrent(previous_);
}

int RecordingAlerts::alert(QWidget*, const QString& text, const QStringList& buttons) {
    shown.append({text, buttons.isEmpty() ? QStringList{"OK"} : buttons});
    systemLog("Alert: " + text);
    return buttonAnswers.isEmpty() ? 0 : buttonAnswers.takeFirst();
}

QString RecordingAlerts::openFile(QWidget*, const QString&, const QString&, const QStringList&) {
    return pathAnswers.isEmpty() ? QString() : pathAnswers.takeFirst();
}

QString RecordingAlerts::saveFile(QWidget*, const QString&, const QString&, const QStringList&) {
    return pathAnswers.isEmpty() ? QString() : pathAnswers.takeFirst();
}

QStringList RecordingAlerts::texts() const {
    QStringList out;
    for (const Shown& s : shown) out << s.text;
    return out;
}

}  // namespace ks

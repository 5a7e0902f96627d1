/*
 * Routes alerts and file panels through one global pointer, falling back to message boxes when it
 * is null. The recording variant puts itself in that pointer on construction, logs and keeps what
 * it is asked to show, and answers from its queues without waiting for a user.
 */
#include "app/Alerts.h"

#include "platform/Log.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace ks {

namespace {

// Not owned; null stands for the built-in message boxes.
Alerts* installed = nullptr;

}  // namespace

QString Alerts::filterFor(const QStringList& extensions) {
    if (extensions.isEmpty()) return {};
    QStringList globs;
    // "ksf2" and "ksf" end up as "Kestrune files (*.ksf2 *.ksf)". The WAV name needs a list of
    // exactly "wav".
    for (const QString& e : extensions) globs << "*." + e;
    // Sound files are named for what they are; the program's own files as its own.
    const QString kind = extensions == QStringList{QStringLiteral("wav")}
                             ? QStringLiteral("WAV audio")
                             : QStringLiteral("Kestrune files");
    return QString("%1 (%2)").arg(kind, globs.join(' '));
}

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
        // Kept in the order of the titles, so a button's position here is the index returned.
        made << box.addButton(titles[i], role);
    }
    box.setDefaultButton(qobject_cast<QPushButton*>(made.first()));
    box.exec();
    int index = made.indexOf(box.clickedButton());
    // With no clicked button found, the last title counts as chosen, index 2 of three, so the
    // cancelling choice belongs last.
    return index < 0 ? titles.size() - 1 : index;
}

void MessageBoxAlerts::notify(QWidget* parent, const QString& text) {
    // On the heap because the box outlives this call; it deletes itself when closed.
    auto* box = new QMessageBox(QMessageBox::Warning, "Kestrune", text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

QString MessageBoxAlerts::openFile(QWidget* parent, const QString& title, const QString& directory,
                                   const QStringList& extensions) {
    return QFileDialog::getOpenFileName(parent, title, directory, filterFor(extensions));
}

QString MessageBoxAlerts::saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                   const QStringList& extensions) {
    return QFileDialog::getSaveFileName(parent, title, suggestedPath, filterFor(extensions));
}

// The initializer saves the old pointer before the body replaces it. Nested recorders must go in
// reverse order, since each keeps a plain pointer to the one before.
RecordingAlerts::RecordingAlerts() : previous_(installed) { setCurrent(this); }

RecordingAlerts::~RecordingAlerts() {
    // If another object has been installed since, it stays in place.
    if (installed == this) setCurrent(previous_);
}

int RecordingAlerts::alert(QWidget*, const QString& text, const QStringList& buttons) {
    shown.append({text, buttons.isEmpty() ? QStringList{"OK"} : buttons});
    systemLog("Alert: " + text);
    // The queued index is returned as it stands, so a script must queue one that fits the buttons.
    return buttonAnswers.isEmpty() ? 0 : buttonAnswers.takeFirst();
}

void RecordingAlerts::notify(QWidget*, const QString& text) {
    shown.append({text, QStringList{"OK"}});
    systemLog("Alert: " + text);
}

QString RecordingAlerts::openFile(QWidget*, const QString&, const QString&, const QStringList&) {
    // Open and save panels draw from the same queue, so paths must be queued in the order the
    // panels appear.
    return pathAnswers.isEmpty() ? QString() : pathAnswers.takeFirst();
}

QString RecordingAlerts::saveFile(QWidget*, const QString& title, const QString& suggestedPath,
                                  const QStringList& extensions) {
    savePanels.append({title, suggestedPath, filterFor(extensions)});
    return pathAnswers.isEmpty() ? QString() : pathAnswers.takeFirst();
}

QStringList RecordingAlerts::texts() const {
    QStringList out;
    for (const Shown& s : shown) out << s.text;
    return out;
}

}  // namespace ks

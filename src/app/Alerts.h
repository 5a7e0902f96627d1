#pragma once
// Modal alerts and file panels go through one replaceable object, so that
// windows can be driven without a person in front of them: the program uses
// message boxes and file dialogs, tests install a RecordingAlerts that keeps
// every text and answers from a script.

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace ks {

class Alerts {
public:
    virtual ~Alerts() = default;

    // A modal alert with the text and the buttons given (one "OK" when the
    // list is empty); returns the index of the button chosen.
    virtual int alert(QWidget* parent, const QString& text, const QStringList& buttons = {}) = 0;
    // The same alert with its one "OK", shown without waiting for it: for
    // what must not hold the program up (the start of a show nobody watches).
    virtual void notify(QWidget* parent, const QString& text) = 0;
    // A file to open; extensions without dots ("ksf2", "ksf"); empty when cancelled.
    virtual QString openFile(QWidget* parent, const QString& title, const QString& directory,
                             const QStringList& extensions) = 0;
    // A file to write; empty when cancelled.
    virtual QString saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                             const QStringList& extensions) = 0;

    // The file-type filter a panel offers for the extensions.
    static QString filterFor(const QStringList& extensions);

    // The object every window uses; message boxes unless another was installed.
    static Alerts& current();
    // Installs an object (not owned); nullptr goes back to message boxes.
    static void setCurrent(Alerts* alerts);
};

// Message boxes and the desktop's file dialogs.
class MessageBoxAlerts : public Alerts {
public:
    int alert(QWidget* parent, const QString& text, const QStringList& buttons = {}) override;
    void notify(QWidget* parent, const QString& text) override;
    QString openFile(QWidget* parent, const QString& title, const QString& directory,
                     const QStringList& extensions) override;
    QString saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                     const QStringList& extensions) override;
};

// Keeps every alert and answers from queues: alerts take the next queued
// button index (0 when none is queued), panels the next queued path (empty,
// i.e. cancelled, when none is queued). Installs itself while it lives.
class RecordingAlerts : public Alerts {
public:
    struct Shown {
        QString text;
        QStringList buttons;
    };

    RecordingAlerts();
    ~RecordingAlerts() override;

    int alert(QWidget* parent, const QString& text, const QStringList& buttons = {}) override;
    // Kept with the alerts (one "OK"); answers nothing.
    void notify(QWidget* parent, const QString& text) override;
    QString openFile(QWidget* parent, const QString& title, const QString& directory,
                     const QStringList& extensions) override;
    QString saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                     const QStringList& extensions) override;

    struct SavePanel {
        QString title;
        QString suggestedPath;
        QString filter;
    };

    QList<Shown> shown;
    QList<SavePanel> savePanels;  // every save panel asked for
    QList<int> buttonAnswers;
    QStringList pathAnswers;

    QStringList texts() const;
    QString lastText() const { return shown.isEmpty() ? QString() : shown.last().text; }

private:
    Alerts* previous_ = nullptr;
};

}  // namespace ks

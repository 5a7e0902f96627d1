/*
 * Lets the operator type a note and keeps it, with the version, the time and the end of the log,
 * as one text file. Typing switches the Save button on or off, and a click on it runs saveNote(),
 * which makes the folder, picks an unused name, builds the text with document() and writes it. The
 * dialog closes only when that succeeds, so after a failure the text is still there for another
 * try.
 */
#include "app/FeedbackDialog.h"

#include "app/Alerts.h"
#include "app/AppInfo.h"
#include "core/FileLogger.h"
#include "platform/Log.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace ks {

FeedbackDialog::FeedbackDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("feedbackDialog"));
    setWindowTitle(QStringLiteral("Feedback"));
    resize(520, 360);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("What went well, what went wrong? Your note is saved on this computer "
                                            "together with the version and the last lines of the log; nothing is "
                                            "sent anywhere."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("feedbackText"));
    // Tab moves on to the buttons instead of putting a tab into the note, so the dialog can be
    // worked from the keyboard.
    text_->setTabChangesFocus(true);
    layout->addWidget(text_, 1);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    save_ = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    save_->setDefault(true);
    save_->setEnabled(false);
    layout->addWidget(buttons);
    // A note of nothing but spaces or line breaks counts as empty and keeps Save off.
    connect(text_, &QPlainTextEdit::textChanged, this,
            [this] { save_->setEnabled(!text_->toPlainText().trimmed().isEmpty()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (saveNote()) accept();
    });
}

QString FeedbackDialog::folder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Qt returns an empty path when it cannot determine the location. The fallback is then
    // XDG_DATA_HOME, or ~/.local/share when that is unset or empty, with the application's folder
    // appended.
    if (base.isEmpty()) {
        base = qEnvironmentVariable("XDG_DATA_HOME");
        if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
        base += QStringLiteral("/kestrune");
    }
    return base + QStringLiteral("/feedback");
}

namespace {

// The last lines of the log, read from its end only (the log may be large).
QString logTail(const QString& path) {
    QFile f(path);
    // The message takes the place of the log lines in the document, so a note can be saved even
    // without a log.
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("(no log at %1)").arg(path);
    const qint64 size = f.size();
    // A log of 100000 bytes is read from offset 34464 (100000 - 65536); one of 65536 bytes or less
    // is read from 0 and keeps its first line.
    const qint64 from = std::max<qint64>(0, size - FeedbackDialog::kLogTailBytes);
    if (!f.seek(from)) return QStringLiteral("(log not read)");
    QByteArray tail = f.read(FeedbackDialog::kLogTailBytes);
    if (from > 0) {
        // The first line is cut: start at the next whole one.
        const qsizetype nl = tail.indexOf('\n');
        // Dropping everything up to the first line break also removes a UTF-8 character that the
        // offset may have split. Without a line break in the tail nothing is kept.
        tail = nl < 0 ? QByteArray() : tail.mid(nl + 1);
    }
    QStringList lines = QString::fromUtf8(tail).split(QLatin1Char('\n'));
    // A log ending in a line break yields an empty last element, which would otherwise use up one
    // of the 200 lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.size() > FeedbackDialog::kLogLines) lines = lines.mid(lines.size() - FeedbackDialog::kLogLines);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

QByteArray FeedbackDialog::document(const QString& note, const QString& logPath) {
    QString text;
    text += QStringLiteral("Kestrune feedback\n");
    text += QStringLiteral("Version: %1 (%2)\n").arg(QString::fromLatin1(kAppShortVersion), QString::fromLatin1(kAppBuild));
    text += QStringLiteral("Written: %1\n\n").arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    // The limit counts UTF-16 units, as QString does, so a character outside the basic plane takes
    // two.
    text += note.left(kMaxNoteChars);
    if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    text += QStringLiteral("\n--- Last lines of the log (%1) ---\n").arg(logPath);
    text += logTail(logPath);
    text += QLatin1Char('\n');
    return text.toUtf8();
}

bool FeedbackDialog::saveNote() {
    const QString dir = folder();
    if (!QDir().mkpath(dir)) {
        Alerts::current().alert(this, QStringLiteral("The feedback could not be saved: the folder %1 cannot be made.").arg(dir));
        return false;
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = QStringLiteral("%1/feedback-%2.txt").arg(dir, stamp);
    // The stamp is only exact to the second. A second note in the same second becomes "-2", the
    // next "-3", and an existing note is not overwritten.
    for (int n = 2; QFileInfo::exists(path); ++n) path = QStringLiteral("%1/feedback-%2-%3.txt").arg(dir, stamp).arg(n);
    QSaveFile f(path);
    const QByteArray bytes = document(text_->toPlainText(), FileLogger::logFile());
    // The order matters: QSaveFile writes to a temporary file and puts it under the final name
    // only in commit(). A failed open or a short write skips commit(), so no partial note appears
    // at the path.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        systemLog(QStringLiteral("Feedback not saved to %1: %2").arg(path, f.errorString()));
        Alerts::current().alert(this, QStringLiteral("The feedback could not be saved to %1 (%2).").arg(path, f.errorString()));
        return false;
    }
    // Set only after the commit, so a failed save leaves the path of the last good one.
    savedPath_ = path;
    systemLog(QStringLiteral("Feedback saved to %1").arg(path));
    Alerts::current().alert(this, QStringLiteral("Thank you! Your feedback was saved to %1. Nothing was sent anywhere.").arg(path));
    return true;
}

}  // namespace ks

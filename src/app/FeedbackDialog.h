#pragma once
// The feedback dialog: the operator writes a note; Save keeps it, with the
// program's version and the last lines of the text log, as a file of its own
// in the user's data folder and says where. Nothing is sent anywhere.

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace ks {

class FeedbackDialog : public QDialog {
    Q_OBJECT
public:
    explicit FeedbackDialog(QWidget* parent = nullptr);

    QPlainTextEdit* textView() const { return text_; }
    QPushButton* saveButton() const { return save_; }
    // The file of the last Save (empty before).
    QString savedPath() const { return savedPath_; }

    // The folder the notes go to: "feedback" in the application's data folder.
    static QString folder();
    // The file's text: the note, the version and the log's last lines.
    static QByteArray document(const QString& note, const QString& logPath);
    // At most this many lines (and bytes) are taken from the end of the log.
    static constexpr int kLogLines = 200;
    static constexpr qint64 kLogTailBytes = 64 * 1024;
    // A longer note is cut to this length.
    static constexpr int kMaxNoteChars = 100000;

    // Writes the note whole (or not at all) and tells the operator where.
    bool saveNote();

private:
    QPlainTextEdit* text_ = nullptr;
    QPushButton* save_ = nullptr;
    QString savedPath_;
};

}  // namespace ks

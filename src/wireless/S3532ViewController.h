#pragma once
// The serial receiver discovery log sheet: a log of the scans' status lines,
// a progress bar (the 3532 bus pass) and a Close button. Showing it starts a
// scan of each serial family that the settings enable (s3532Launch,
// soundDevicesLaunch); it closes by itself 3 s after those scans are over.
// Closing it does not stop the scans: their later lines are dropped.

#include "wireless/SerialReceiverScanner.h"

#include <QDialog>
#include <QSet>
#include <QTimer>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ks {

class S3532ViewController : public QDialog, public SerialScanDelegate {
    Q_OBJECT
public:
    explicit S3532ViewController(QWidget* parent = nullptr);
    ~S3532ViewController() override;

    QPlainTextEdit* textView() const { return textView_; }
    QProgressBar* progressIndicator() const { return progressIndicator_; }
    QPushButton* closeButton() const { return closeButton_; }
    QString logText() const;

    // SerialScanDelegate
    void status(const QString& text) override;
    void progress(float p) override;
    void completed(SerialReceiverScanner* scanner) override;

    // Appends a line; a log scrolled to its end follows it, one the
    // operator scrolled up stays where it is.
    void appendMessage(const QString& text);
    void closeClicked();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void viewDidAppear();
    void detach();

    QPlainTextEdit* textView_;
    QProgressBar* progressIndicator_;
    QPushButton* closeButton_;
    QSet<SerialReceiverScanner*> running_;
    QTimer closeTimer_;
};

}  // namespace ks

/*
 * Shows running receiver scans in a window. Being shown makes the window the delegate of each
 * enabled scanner and starts that scanner, whose calls then fill the log and move the bar.
 * running_ holds the scanners that have not yet reported completion; when the last one leaves it,
 * a single-shot timer closes the window. Hiding and destroying both go through detach(), which
 * gives the delegate role back.
 */
#include "wireless/S3532ViewController.h"

#include "core/UserSettingsManager.h"
#include "wireless/S3532Manager.h"
#include "wireless/SerialReceiverTiming.h"
#include "wireless/SoundDevicesManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace ks {

S3532ViewController::S3532ViewController(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("S3532ViewController"));
    setWindowTitle(QStringLiteral("Serial Receivers"));
    setWindowModality(Qt::WindowModal);
    resize(560, 360);

    auto* title = new QLabel(QStringLiteral("Searching serial ports for receivers"), this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);

    textView_ = new QPlainTextEdit(this);
    textView_->setObjectName(QStringLiteral("textView"));
    textView_->setReadOnly(true);
    textView_->setLineWrapMode(QPlainTextEdit::NoWrap);

    progressIndicator_ = new QProgressBar(this);
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator_->setRange(0, 100);
    progressIndicator_->setValue(0);

    closeButton_ = new QPushButton(QStringLiteral("Close"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    connect(closeButton_, &QPushButton::clicked, this, &S3532ViewController::closeClicked);

    auto* bottom = new QHBoxLayout();
    bottom->addWidget(progressIndicator_, 1);
    bottom->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(textView_, 1);
    layout->addLayout(bottom);

    closeTimer_.setSingleShot(true);
    connect(&closeTimer_, &QTimer::timeout, this, &QDialog::close);
}

S3532ViewController::~S3532ViewController() { detach(); }

QString S3532ViewController::logText() const { return textView_->toPlainText(); }

void S3532ViewController::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    viewDidAppear();
}

void S3532ViewController::hideEvent(QHideEvent* e) {
    // Without this, a countdown begun before the window was hidden could close it after it is
    // shown again.
    closeTimer_.stop();
    detach();
    QDialog::hideEvent(e);
}

// The delegate is cleared only while it is still this window, so one that has since taken over a
// scanner keeps its role.
void S3532ViewController::detach() {
    running_.clear();
    if (S3532Manager::hasSharedInstance() && S3532Manager::sharedInstance().delegate() == this)
        S3532Manager::sharedInstance().setDelegate(nullptr, nullptr);
    if (SoundDevicesManager::hasSharedInstance() && SoundDevicesManager::sharedInstance().delegate() == this)
        SoundDevicesManager::sharedInstance().setDelegate(nullptr, nullptr);
}

void S3532ViewController::viewDidAppear() {
    const UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    if (settings.s3532Launch) {
        S3532Manager& m = S3532Manager::sharedInstance();
        m.setDelegate(this, this);
        // Entered before the start, so that a completed() call from within startDiscovery() would
        // find the scanner in the set.
        running_.insert(&m);
        m.startDiscovery();
    }
    if (settings.soundDevicesLaunch) {
        SoundDevicesManager& m = SoundDevicesManager::sharedInstance();
        m.setDelegate(this, this);
        running_.insert(&m);
        m.startDiscovery();
    }
}

void S3532ViewController::status(const QString& text) { appendMessage(text); }

void S3532ViewController::appendMessage(const QString& text) {
    QScrollBar* bar = textView_->verticalScrollBar();
    // Read before the insertion, because the new line can raise the maximum and a log at its end
    // would no longer look so.
    const bool atEnd = bar->value() == bar->maximum();
    const int kept = bar->value();
    QTextCursor c(textView_->document());
    c.movePosition(QTextCursor::End);
    c.insertText(text + QLatin1Char('\n'));
    if (atEnd)
        bar->setValue(bar->maximum());
    else
        bar->setValue(kept);
}

// Takes a fraction: 0.5 gives 50. QProgressBar ignores a value outside its range of 0 to 100.
void S3532ViewController::progress(float p) { progressIndicator_->setValue(static_cast<int>(p * 100.0f)); }

void S3532ViewController::completed(SerialReceiverScanner* scanner) {
    // remove() is false for a scanner that is not in the set, so a repeated report cannot restart
    // the countdown. With two scans running, the first report stops here and the second goes on.
    if (!running_.remove(scanner) || !running_.isEmpty()) return;
    status(QStringLiteral("Closing in 3 seconds"));
    closeTimer_.start(SerialReceiverTiming::sheetCloseMs);
}

void S3532ViewController::closeClicked() { close(); }

}  // namespace ks

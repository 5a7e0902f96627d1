#include "app/MainWindowView.h"

#include "app/AppImages.h"
#include "app/HeaderText.h"
#include "app/LockView.h"
#include "app/MainHeaderView.h"
#include "core/UserSettingsManager.h"

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace ks {

MainWindowView::MainWindowView(QWidget* parent) : QWidget(parent) {
    setObjectName("mainWindowView");
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    setPalette(pal);
    setAutoFillBackground(true);

    header_ = new MainHeaderView(this);

    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName("scrollView");
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The arrow keys move the solo (the panel overlay takes them), never scroll.
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    QPalette vp = scrollArea_->viewport()->palette();
    vp.setBrush(QPalette::Window, QBrush(appImage("Pohja_1024.png")));
    scrollArea_->viewport()->setPalette(vp);
    scrollArea_->viewport()->setAutoFillBackground(true);

    documentView_ = new QWidget;
    documentView_->setObjectName("documentView");
    scrollArea_->setWidget(documentView_);
    connect(scrollArea_->verticalScrollBar(), &QScrollBar::valueChanged, this, &MainWindowView::scrolled);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(scrollArea_, 1);

    lockView_ = new LockView(this);

    // Resizes come in bursts while the operator drags the frame; the tiles
    // are laid out again once the burst is over.
    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);
    resizeTimer_->setInterval(120);
    connect(resizeTimer_, &QTimer::timeout, this, &MainWindowView::screenResize);
}

void MainWindowView::lock(bool on) {
    locked_ = on;
    // The tiles read the setting and ignore every press while it is on.
    UserSettingsManager::sharedInstance().isLocked = on;
    if (on) {
        // The overlay grows over the window from the top.
        lockView_->lockOver(rect());
        header_->setButtonsEnabled(false);
    } else {
        header_->setButtonsEnabled(true);
        lockView_->unlock();
    }
    emit lockChanged(on);
}

void MainWindowView::screenResize() {
    scrollArea_->verticalScrollBar()->setValue(0);
    // The strip model puts its own panel into the scroll area; the document
    // view is whatever the scroll area holds now.
    if (QWidget* doc = scrollArea_->widget()) doc->resize(scrollArea_->viewport()->size());
    columns_ = header::columnsForWidth(scrollArea_->viewport()->width());
    emit relayoutRequested(columns_);
    if (lockView_->isVisible()) lockView_->cover(rect());
}

void MainWindowView::updateWindowTitle(const QString& documentName) {
    window()->setWindowTitle(header::windowTitleText(documentName));
}

void MainWindowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (lockView_->isVisible()) lockView_->cover(rect());
    resizeTimer_->start();
}

void MainWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (screenWatched_) return;
    if (QWindow* w = window()->windowHandle()) {
        screenWatched_ = true;
        // A move to a screen of another scale lays the tiles out again.
        connect(w, &QWindow::screenChanged, this, [this] { screenResize(); });
    }
}

}  // namespace ks

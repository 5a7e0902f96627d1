#include "app/MainHeaderView.h"

#include "app/AppFonts.h"
#include "app/AppImages.h"
#include "app/HeaderText.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace ks {

namespace {

constexpr int kButtonHeight = 44;
constexpr int kImageButtonSize = 48;

QLabel* makeLabel(QWidget* parent, const QFont& font, Qt::Alignment align) {
    auto* l = new QLabel(parent);
    l->setFont(font);
    l->setAlignment(align | Qt::AlignVCenter);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(pal);
    return l;
}

void setLabelColor(QLabel* l, const QColor& c) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, c);
    l->setPalette(pal);
}

}  // namespace

MainHeaderView::MainHeaderView(QWidget* parent) : QWidget(parent) {
    setObjectName("headerView");
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);

    versionNumber_ = makeLabel(this, appFont("Nexa Light", 14), Qt::AlignLeft);
    leftLabel_ = makeLabel(this, appFont("Roboto", 11), Qt::AlignLeft);
    middleLabel_ = makeLabel(this, appFont("Roboto", 11), Qt::AlignLeft);
    rightLabel_ = makeLabel(this, appFont("Roboto", 12), Qt::AlignRight);
    loadLabel_ = makeLabel(this, appFont("Roboto", 12), Qt::AlignRight);
    versionNumber_->setObjectName("versionNumber");
    leftLabel_->setObjectName("leftLabel");
    middleLabel_->setObjectName("middleLabel");
    rightLabel_->setObjectName("rightLabel");
    loadLabel_->setObjectName("loadLabel");

    auto* leftColumn = new QVBoxLayout;
    leftColumn->setSpacing(0);
    leftColumn->addWidget(versionNumber_);
    leftColumn->addWidget(leftLabel_);
    leftColumn->addWidget(middleLabel_);

    auto* rightColumn = new QVBoxLayout;
    rightColumn->setSpacing(2);
    rightColumn->addStretch(1);
    rightColumn->addWidget(rightLabel_);
    rightColumn->addWidget(loadLabel_);
    rightColumn->addStretch(1);

    panelButton_ = new QPushButton(this);
    soloClearButton_ = new QPushButton("Solo clear", this);
    resetButton_ = new QPushButton(this);
    chatButton_ = new QPushButton(this);
    panelButton_->setObjectName("panelButton");
    soloClearButton_->setObjectName("soloClearButton");
    resetButton_->setObjectName("resetButton");
    chatButton_->setObjectName("chatButton");
    styleHeaderButton(panelButton_);
    styleHeaderButton(soloClearButton_);
    styleImageButton(resetButton_, header::resetAlarmImage(false));
    styleImageButton(chatButton_, header::chatAlarmImage(false));
    resetButton_->setToolTip("Reset warnings");
    chatButton_->setToolTip("Chat");
    resetOpacity_ = new QGraphicsOpacityEffect(resetButton_);
    resetOpacity_->setOpacity(1.0);
    resetButton_->setGraphicsEffect(resetOpacity_);

    groupView_ = new QWidget(this);
    groupView_->setObjectName("groupView");
    groupView_->setFixedHeight(kHeight - 8);
    groupView_->setMinimumWidth(8 * 56);

    toolPlace_ = new QWidget(this);
    toolPlace_->setObjectName("toolPlace");
    auto* toolLayout = new QHBoxLayout(toolPlace_);
    toolLayout->setContentsMargins(0, 0, 0, 0);
    toolPlace_->hide();

    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(12, 4, 12, 4);
    row_->setSpacing(10);
    row_->addLayout(leftColumn);
    row_->addSpacing(6);
    row_->addWidget(panelButton_);
    row_->addWidget(soloClearButton_);
    row_->addWidget(groupView_, 1);
    row_->addWidget(toolPlace_);
    row_->addWidget(resetButton_);
    row_->addWidget(chatButton_);
    row_->addSpacing(6);
    row_->addLayout(rightColumn);

    connect(panelButton_, &QPushButton::clicked, this, &MainHeaderView::panelButtonClicked);
    connect(soloClearButton_, &QPushButton::clicked, this, &MainHeaderView::soloClearClicked);
    connect(resetButton_, &QPushButton::clicked, this, &MainHeaderView::resetButtonClicked);
    connect(chatButton_, &QPushButton::clicked, this, &MainHeaderView::chatButtonClicked);

    setVersion("");
    setLeftText("0 clients connected");
    setMiddleText("Streaming: OFF");
    setRightText("");
    setLoad(0);
    setCurrentPanel(0);
}

void MainHeaderView::styleHeaderButton(QPushButton* b) {
    b->setFont(appFont("Roboto", 12));
    b->setFixedHeight(kButtonHeight);
    b->setMinimumWidth(76);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(
        "QPushButton { color: white; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #55575e, "
        "stop:1 #2f3035); border: 1px solid #6b6d75; border-radius: 6px; padding: 0 10px; }"
        "QPushButton:pressed { background: #202125; }"
        "QPushButton:disabled { color: #77787d; border-color: #45464c; }");
}

void MainHeaderView::styleImageButton(QPushButton* b, const QString& image) {
    b->setFixedSize(kImageButtonSize, kImageButtonSize);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFlat(true);
    b->setIcon(QIcon(appImage(image)));
    b->setIconSize(QSize(kImageButtonSize, kImageButtonSize));
    b->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
}

void MainHeaderView::replaceButton(QPushButton*& slot, QPushButton* button) {
    if (!button || button == slot) return;
    QPushButton* old = slot;
    button->setParent(this);
    row_->replaceWidget(old, button);
    slot = button;
    button->setEnabled(old->isEnabled());
    button->show();
    old->deleteLater();
}

void MainHeaderView::setSoloClearButton(QPushButton* button) {
    if (!button) return;
    disconnect(soloClearButton_, nullptr, this, nullptr);
    replaceButton(soloClearButton_, button);
    soloClearButton_->setObjectName("soloClearButton");
}

void MainHeaderView::setResetButton(QPushButton* button) {
    if (!button) return;
    disconnect(resetButton_, nullptr, this, nullptr);
    replaceButton(resetButton_, button);
    resetButton_->setObjectName("resetButton");
    styleImageButton(resetButton_, header::resetAlarmImage(resetAlarm_));
    resetOpacity_ = new QGraphicsOpacityEffect(resetButton_);
    resetOpacity_->setOpacity(header::resetButtonOpacity(warningsDisabled_));
    resetButton_->setGraphicsEffect(resetOpacity_);
}

void MainHeaderView::setToolSelector(QWidget* selector) {
    if (toolSelector_ == selector) return;
    if (toolSelector_) toolSelector_->deleteLater();
    toolSelector_ = selector;
    if (selector) {
        toolPlace_->layout()->addWidget(selector);
        selector->show();
    }
    toolPlace_->setVisible(selector != nullptr);
}

void MainHeaderView::setVersion(const QString& shortVersion) {
    versionNumber_->setText(shortVersion.isEmpty() ? QString() : header::versionText(shortVersion));
}

void MainHeaderView::setLeftText(const QString& text) { leftLabel_->setText(text); }

void MainHeaderView::setMiddleText(const QString& text) { middleLabel_->setText(text); }

void MainHeaderView::setStatusMessage(int channels, double sampleRate) {
    setRightText(header::statusMessageText(channels, sampleRate));
}

void MainHeaderView::setRightText(const QString& text, const QColor& color) {
    rightLabel_->setText(text);
    setLabelColor(rightLabel_, color);
}

void MainHeaderView::setLoad(int percent) {
    loadLabel_->setText(header::loadLabelText(percent));
    loadColor_ = header::loadLabelColor(percent);
    setLabelColor(loadLabel_, loadColor_);
}

QColor MainHeaderView::loadLabelColor() const { return loadLabel_->palette().color(QPalette::WindowText); }

void MainHeaderView::setResetAlarm(bool on) {
    resetAlarm_ = on;
    resetButton_->setIcon(QIcon(appImage(header::resetAlarmImage(on))));
}

void MainHeaderView::setChatAlarm(bool on) {
    chatAlarm_ = on;
    chatButton_->setIcon(QIcon(appImage(header::chatAlarmImage(on))));
}

void MainHeaderView::setWarningsDisabled(bool disabled) {
    warningsDisabled_ = disabled;
    resetOpacity_->setOpacity(header::resetButtonOpacity(disabled));
}

double MainHeaderView::resetButtonOpacity() const { return resetOpacity_->opacity(); }

void MainHeaderView::setCurrentPanel(int panel) { panelButton_->setText(panel == 1 ? "Panel B" : "Panel A"); }

void MainHeaderView::setButtonsEnabled(bool enabled) {
    for (QPushButton* b : {resetButton_, panelButton_, soloClearButton_, chatButton_}) b->setEnabled(enabled);
}

void MainHeaderView::applyWarningsTick(int loadPercent, bool warningOn, bool disableAllWarnings) {
    setWarningsDisabled(disableAllWarnings);
    setLoad(loadPercent);
    setResetAlarm(warningOn);
}

void MainHeaderView::flashHeader() {
    if (flashing_) return;
    flashing_ = true;
    if (!flash_) {
        flash_ = new QVariantAnimation(this);
        flash_->setStartValue(QColor(0, 255, 0));
        flash_->setKeyValueAt(0.5, QColor(255, 0, 0));
        flash_->setEndValue(QColor(0, 255, 0));
        connect(flash_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            flashColor_ = v.value<QColor>();
            update();
        });
        connect(flash_, &QVariantAnimation::finished, this, [this] {
            flashing_ = false;
            update();
            emit flashFinished();
        });
    }
    flash_->setDuration(flashCycleMs_);
    flash_->setLoopCount(4);
    flashColor_ = QColor(0, 255, 0);
    flash_->start();
    update();
}

void MainHeaderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (flashing_) {
        p.fillRect(rect(), flashColor_);
        return;
    }
    p.fillRect(rect(), QBrush(appImage("bgroundCont.png")));
    p.setPen(QColor(0, 0, 0, 160));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace ks

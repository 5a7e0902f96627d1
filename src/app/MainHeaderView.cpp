/*
 * Builds the bar at the top of the main window and shows whatever state its setters are given.
 * Button clicks leave it as signals, so it makes no decisions about warnings, solos or panels
 * itself. Texts and colours come from the header:: functions, and applyWarningsTick() applies the
 * load, the alarm and the dimming together. Two states steer the look between calls:
 * resetPressed_, followed by an event filter, decides which reset icon is current, and flashing_
 * makes paintEvent() draw the flash colour instead of the background.
 */
#include "app/MainHeaderView.h"

#include "views/Fonts.h"
#include "app/AppImages.h"
#include "app/HeaderText.h"
#include "views/LongClickButton.h"
#include "views/ToolSelector.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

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

// The colour lives in the label's palette, which is also where loadLabelColor() reads it back.
void setLabelColor(QLabel* l, const QColor& c) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, c);
    l->setPalette(pal);
}

}  // namespace

MainHeaderView::MainHeaderView(QWidget* parent) : QWidget(parent) {
    setObjectName("headerView");
    setFixedHeight(kHeight);
    // Qt does not clear the background before painting, so paintEvent() has to cover the whole
    // area in both of its branches.
    setAttribute(Qt::WA_OpaquePaintEvent);

    versionNumber_ = makeLabel(this, fonts::nexaLight(14), Qt::AlignLeft);
    leftLabel_ = makeLabel(this, fonts::roboto(11), Qt::AlignLeft);
    middleLabel_ = makeLabel(this, fonts::roboto(11), Qt::AlignLeft);
    rightLabel_ = makeLabel(this, fonts::roboto(12), Qt::AlignRight);
    loadLabel_ = makeLabel(this, fonts::roboto(12), Qt::AlignRight);
    versionNumber_->setObjectName("versionNumber");
    leftLabel_->setObjectName("leftLabel");
    middleLabel_->setObjectName("middleLabel");
    rightLabel_->setObjectName("rightLabel");
    loadLabel_->setObjectName("loadLabel");

    // The left column has a share of its own: the buttons beside it stay put
    // whatever the labels say (a long text is cut, the whole of it in the tooltip).
    // Room for the usual texts; the window still fits 1024 px.
    const QFontMetrics leftMetrics(leftLabel_->font());
    // The wider of the two sample texts sets the column, plus 2 pixels of slack. setFittedText()
    // cuts to this width, so it must be known before the first text is set further down.
    leftColumnWidth_ = std::max(leftMetrics.horizontalAdvance(QStringLiteral("0 clients connected")),
                                leftMetrics.horizontalAdvance(QStringLiteral("Connected to: Client 1"))) + 2;
    auto* leftBox = new QWidget(this);
    leftBox->setFixedWidth(leftColumnWidth_);
    auto* leftColumn = new QVBoxLayout(leftBox);
    leftColumn->setContentsMargins(0, 0, 0, 0);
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
    soloClearButton_ = new LongClickButton("Solo clear", this);
    resetButton_ = new LongClickButton(this);
    chatButton_ = new QPushButton(this);
    panelButton_->setObjectName("panelButton");
    soloClearButton_->setObjectName("soloClearButton");
    resetButton_->setObjectName("resetButton");
    chatButton_->setObjectName("chatButton");
    styleTextButton(panelButton_);
    styleTextButton(soloClearButton_);
    styleImageButton(resetButton_);
    styleImageButton(chatButton_);
    resetButton_->setToolTip("Reset warnings");
    soloClearButton_->setToolTip("Click: clear active solos. Hold: clear every solo.");
    chatButton_->setToolTip("Chat");
    // The filter lets setResetAlarm() know whether the button is held down at that moment.
    resetButton_->installEventFilter(this);
    // The effect belongs to the button; the pointer is kept to change the opacity later.
    resetOpacity_ = new QGraphicsOpacityEffect(resetButton_);
    resetOpacity_->setOpacity(1.0);
    resetButton_->setGraphicsEffect(resetOpacity_);

    groupView_ = new QWidget(this);
    groupView_->setObjectName("groupView");
    groupView_->setFixedHeight(kHeight - 8);
    groupView_->setMinimumWidth(8 * 36);  // labels shrink and shorten to fit; the window fits 1024 px

    toolSelector_ = new ToolSelector(this);
    toolSelector_->setObjectName("toolSelector");
    toolSelector_->setFixedSize(120, 32);
    toolSelector_->setToolTip("Strip click: solo, performer window, or both");

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(10);
    row->addWidget(leftBox);
    row->addSpacing(6);
    row->addWidget(panelButton_);
    row->addWidget(soloClearButton_);
    // The group view is the only item with a stretch factor, so it takes the width the others
    // leave over.
    row->addWidget(groupView_, 1);
    row->addWidget(toolSelector_);
    row->addWidget(resetButton_);
    row->addWidget(chatButton_);
    row->addSpacing(6);
    row->addLayout(rightColumn);

    connect(panelButton_, &QPushButton::clicked, this, &MainHeaderView::panelButtonClicked);
    // Short and long clicks are separate signals, so a hold can clear every solo while a click
    // clears the active ones.
    connect(soloClearButton_, &LongClickButton::shortClicked, this, &MainHeaderView::soloClearClicked);
    connect(soloClearButton_, &LongClickButton::longClicked, this, &MainHeaderView::soloClearLongClicked);
    // The reset button resets on a click; a long click does nothing.
    connect(resetButton_, &LongClickButton::shortClicked, this, &MainHeaderView::resetButtonClicked);
    connect(chatButton_, &QPushButton::clicked, this, &MainHeaderView::chatButtonClicked);

    // The starting state goes through the same setters as later changes, so texts, icons and flags
    // agree from the beginning. This has to come last, as the setters use the widgets made above.
    setVersion("");
    setLeftText("0 clients connected");
    setMiddleText("Streaming: OFF");
    setRightText("");
    setLoad(0);
    setCurrentPanel(0);
    setResetAlarm(false);
    setChatAlarm(false);
}

void MainHeaderView::styleTextButton(QPushButton* b) {
    b->setFont(fonts::roboto(12));
    b->setFixedHeight(kButtonHeight);
    b->setMinimumWidth(76);
    // A click does not take the keyboard focus away from the widget that has it.
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(
        "QPushButton { color: white; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #55575e, "
        "stop:1 #2f3035); border: 1px solid #6b6d75; border-radius: 6px; padding: 0 10px; }"
        "QPushButton:pressed { background: #202125; }"
        "QPushButton:disabled { color: #77787d; border-color: #45464c; }");
}

void MainHeaderView::styleImageButton(QPushButton* b) {
    b->setFixedSize(kImageButtonSize, kImageButtonSize);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFlat(true);
    b->setIconSize(QSize(kImageButtonSize, kImageButtonSize));
    b->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
}

QPixmap MainHeaderView::pressedLook(const QPixmap& image) {
    QPixmap out = image;
    QPainter p(&out);
    // SourceAtop darkens only where the picture has pixels and keeps its transparency; a plain
    // fill would show a dark square around the icon. Black at alpha 110 of 255 takes away about 43
    // % of the brightness.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(out.rect(), QColor(0, 0, 0, 110));
    return out;
}

// Only watches: the result of the base class is returned, so the button still gets its events. A
// press counts only while the button is enabled, a release always clears the flag.
bool MainHeaderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == resetButton_) {
        if (event->type() == QEvent::MouseButtonPress && resetButton_->isEnabled()) resetPressed_ = true;
        if (event->type() == QEvent::MouseButtonRelease) resetPressed_ = false;
    }
    return QWidget::eventFilter(watched, event);
}

void MainHeaderView::setVersion(const QString& shortVersion) {
    // An empty version gives an empty label rather than a lone "V".
    versionNumber_->setText(shortVersion.isEmpty() ? QString() : header::versionText(shortVersion));
}

void MainHeaderView::setLeftText(const QString& text) { setFittedText(leftLabel_, text); }

void MainHeaderView::setFittedText(QLabel* label, const QString& text) {
    // Once a text fits again, the tooltip left by an earlier, longer one is cleared.
    const QString shown = QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, leftColumnWidth_);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

void MainHeaderView::setMiddleText(const QString& text) { setFittedText(middleLabel_, text); }

void MainHeaderView::setStatusMessage(int channels, double sampleRate) {
    setRightText(header::statusMessageText(channels, sampleRate));
}

void MainHeaderView::setRightText(const QString& text, const QColor& color) {
    rightLabel_->setText(text);
    setLabelColor(rightLabel_, color);
}

void MainHeaderView::setLoad(int percent) {
    loadLabel_->setText(header::loadLabelText(percent));
    setLabelColor(loadLabel_, header::loadLabelColor(percent));
}

QColor MainHeaderView::loadLabelColor() const { return loadLabel_->palette().color(QPalette::WindowText); }

namespace {
// The same picture while the button is disabled (the lock): an alarm stays
// red instead of the style's grey.
QIcon sameWhenDisabled(const QPixmap& image) {
    // Given only a normal picture, Qt would derive a greyed one for the disabled state.
    QIcon icon;
    icon.addPixmap(image, QIcon::Normal);
    icon.addPixmap(image, QIcon::Disabled);
    return icon;
}
}  // namespace

void MainHeaderView::setResetAlarm(bool on) {
    resetAlarm_ = on;
    // The long-click button swaps its icon and alternate icon while pressed.
    const QPixmap normal = appImage(header::resetAlarmImage(on));
    const QPixmap pressed = pressedLook(normal);
    // The alarm can change while the button is held, when its two icons are already swapped. They
    // are then set the other way round: the dark picture becomes the icon, the bright one the
    // alternate, and the swap at the release brings the bright one back. Setting them in the usual
    // order would leave the button looking pressed afterwards.
    resetButton_->setIcon(sameWhenDisabled(resetPressed_ ? pressed : normal));
    resetButton_->setAlternateIcon(sameWhenDisabled(resetPressed_ ? normal : pressed));
}

void MainHeaderView::setChatAlarm(bool on) {
    chatAlarm_ = on;
    chatButton_->setIcon(sameWhenDisabled(appImage(header::chatAlarmImage(on))));
}

void MainHeaderView::setWarningsDisabled(bool disabled) {
    // Only the drawing fades; the button can still be clicked.
    resetOpacity_->setOpacity(header::resetButtonOpacity(disabled));
}

double MainHeaderView::resetButtonOpacity() const { return resetOpacity_->opacity(); }

// Just 1 means panel B; any other number shows as panel A.
void MainHeaderView::setCurrentPanel(int panel) { panelButton_->setText(panel == 1 ? "Panel B" : "Panel A"); }

void MainHeaderView::setButtonsEnabled(bool enabled) {
    // The casts give the list one common element type, which a braced list in a range-for needs.
    for (QPushButton* b : {static_cast<QPushButton*>(resetButton_), panelButton_,
                           static_cast<QPushButton*>(soloClearButton_), chatButton_})
        b->setEnabled(enabled);
    toolSelector_->setIsActive(enabled);
}

void MainHeaderView::applyWarningsTick(int loadPercent, bool warningOn, bool disableAllWarnings) {
    setWarningsDisabled(disableAllWarnings);
    setLoad(loadPercent);
    setResetAlarm(warningOn);
}

void MainHeaderView::flashHeader() {
    // A call during a running flash is dropped: it neither restarts nor lengthens it.
    if (flashing_) return;
    flashing_ = true;
    // Made on first use and kept, so the signals are connected just once; connecting them at each
    // flash would send flashFinished() several times.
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
            // Cleared before the signal goes out, so a receiver that calls flashHeader() is not
            // turned away. finished comes after the last loop, not after each one.
            flashing_ = false;
            update();
            emit flashFinished();
        });
    }
    // Set at each start, so a changed cycle length applies from the next flash. The four loops
    // last four cycles: with a cycle of 500 ms the flash would take 2 seconds.
    flash_->setDuration(flashCycleMs_);
    flash_->setLoopCount(4);
    // The first repaint may come before the animation delivers a value, so the colour is put back
    // to the starting green.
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
    // A brush made from a pixmap repeats the picture, so it fills a header of any width.
    p.fillRect(rect(), QBrush(appImage("bgroundCont.png")));
    p.setPen(QColor(0, 0, 0, 160));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace ks

/*
 * Lets the operator choose an output pair per client slot and for the monitor, using one row of
 * buttons and one list. Picking a segment loads its stored pair into the list, and picking a pair
 * writes it straight to the slot or the engine. The engine's output map is rebuilt once, in
 * done(), and not at each choice.
 */
#include "app/ClientsViewController.h"

#include "audio/KSAudioEngine.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "platform/Log.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ks {

ClientsViewController::ClientsViewController(KSAudioEngine& engine, RemoteClientManager& clientSlots, QWidget* parent)
    : QDialog(parent), engine_(engine), slots_(clientSlots) {
    setWindowTitle(QStringLiteral("Client Outputs"));
    auto* layout = new QVBoxLayout(this);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);
    // The button ids are the segment numbers: 0 to 3 for the slots, 4 for the monitor. A slot
    // without a client name shows as "Client 1" to "Client 4".
    for (int s = 0; s <= kMonitorSegment; ++s) {
        const RemoteClient* slot = s < kMonitorSegment ? slots_.client(s) : nullptr;
        QString title = s == kMonitorSegment ? QStringLiteral("Monitor") : QStringLiteral("Client %1").arg(s + 1);
        if (slot && !slot->clientName().isEmpty()) title = slot->clientName();
        auto* b = new QPushButton(title, this);
        b->setCheckable(true);
        segments_->addButton(b, s);
        row->addWidget(b);
    }
    layout->addLayout(row);

    auto* outRow = new QHBoxLayout;
    outRow->addWidget(new QLabel(QStringLiteral("Output:"), this));
    outputs_ = new QComboBox(this);
    outRow->addWidget(outputs_, 1);
    layout->addLayout(outRow);

    close_ = new QPushButton(QStringLiteral("Close"), this);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(close_);
    layout->addLayout(closeRow);

    // The pairs the output device has; an odd last channel is not offered.
    outputs_->addItem(QStringLiteral("None"));
    const int n = engine_.outputChannels();
    // Five channels give "1-2" and "3-4"; one or none leaves only "None".
    if (n > 1)
        for (int right = 2; right <= n; right += 2) outputs_->addItem(QStringLiteral("%1-%2").arg(right - 1).arg(right));

    // Opens on the monitor segment, which shows the monitor pair.
    segments_->button(kMonitorSegment)->setChecked(true);
    // While filling_ is set, outputChanged() returns at once, so showing a stored pair does not
    // write it back.
    filling_ = true;
    // A monitor channel past the last pair is held to the last item: channel 6 is item 4, but a
    // two-channel device has only items 0 and 1, so 1 is shown.
    outputs_->setCurrentIndex(std::min(itemForMonitor(engine_.outputChannel()), outputs_->count() - 1));
    filling_ = false;

    connect(segments_, &QButtonGroup::idClicked, this, &ClientsViewController::segmentedChanged);
    connect(outputs_, &QComboBox::activated, this, &ClientsViewController::outputChanged);
    connect(close_, &QPushButton::clicked, this, &ClientsViewController::closeClicked);
}

int ClientsViewController::selectedSegment() const { return segments_->checkedId(); }

void ClientsViewController::segmentedChanged(int segment) {
    // A direct call, unlike a click, has not checked the button yet, and selectedSegment() reads
    // the checked one.
    if (QAbstractButton* b = segments_->button(segment); b && !b->isChecked()) b->setChecked(true);
    int item = 0;
    if (segment >= 0 && segment < kMonitorSegment) {
        // A slot stores the right channel of its pair counted from 0, the monitor the left one.
        // For "3-4", item 2, the slot holds 3 (3 / 2 + 1 = 2) and the monitor 2 (2 / 2 + 1 = 2).
        if (const RemoteClient* slot = slots_.client(segment)) item = itemForClientOutput(slot->audioOutput());
    } else if (segment == kMonitorSegment) {
        item = itemForMonitor(engine_.outputChannel());
    }
    // A stored pair the device no longer has shows as "None".
    if (item >= outputs_->count()) item = 0;
    filling_ = true;
    outputs_->setCurrentIndex(item);
    filling_ = false;
    systemLog(QStringLiteral("Now adjusting %1").arg(segment));
}

void ClientsViewController::outputChanged(int item) {
    if (filling_ || item < 0) return;
    // Needed when called directly. QComboBox emits activated for user choices only, so this does
    // not call back into the method.
    if (outputs_->currentIndex() != item) outputs_->setCurrentIndex(item);
    systemLog(QStringLiteral("output %1").arg(2 * item - 1));
    const int segment = selectedSegment();
    if (segment >= 0 && segment < kMonitorSegment) {
        // "None" is stored as -1 for a slot, unlike the monitor below, which keeps its pair.
        if (RemoteClient* slot = slots_.client(segment)) slot->setAudioOutput(clientOutputForItem(item));
    } else if (segment == kMonitorSegment && item >= 1) {
        // "None" leaves the monitor pair as it is.
        engine_.setOutputChannel(monitorForItem(item));
    }
}

void ClientsViewController::closeClicked() { accept(); }

void ClientsViewController::done(int result) {
    // Applied whatever the result code is: the choices were stored as they were made, so there is
    // nothing to cancel.
    applyRouting();
    QDialog::done(result);
}

void ClientsViewController::applyRouting() {
    // The slots are told the monitor pair before they are asked for the map, so that the map is
    // made with the present pair known.
    slots_.setMonitorOutputChannel(engine_.outputChannel());
    engine_.mapOutputChannels(slots_.updateOutputChannelMap());
}

}  // namespace ks

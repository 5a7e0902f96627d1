// The once-a-second warning evaluation, the level routing to the panel
// overviews, the client updates after edits and the MIDI input of the strip
// manager.
#include "core/BatteryReading.h"
#include "core/ChannelStripController.h"
#include "core/ChannelStripManager.h"
#include "core/ClientSlots.h"
#include "core/CoreServices.h"
#include "core/FileLogger.h"
#include "core/LevelOverview.h"
#include "core/MidiInput.h"
#include "core/UserSettingsManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "core/SceneGroups.h"
#include "core/StripTile.h"

#include <cmath>

namespace ks {

namespace {

// Age beyond which updateLevels() shows a receiver's RF as 0; a reading exactly 3.0 s old still
// counts.
constexpr double kRfStaleSeconds = 3.0;

std::optional<ReceiverStatus> receiverNamed(const QString& name) { return CoreServices::receiverNamed(name); }

// Gives an empty list when there is no slot directory, so a caller can loop without a null check.
std::vector<ClientSlot*> clientSlotList() {
    ClientSlots* d = CoreServices::slotDirectory();
    return d ? d->clientSlots() : std::vector<ClientSlot*>{};
}

// Active codes in the order SCP, RF, battery.
int activeCodes(const ChannelStripState& s, int codes[3]) {
    // Returns how many codes are active; entries of the array from that count on are not written
    // and must not be read.
    int n = 0;
    if (s.warningOn) codes[n++] = WarningCodeSCP;
    if (s.rfWarningOn) codes[n++] = WarningCodeRF;
    if (s.batWarningOn) codes[n++] = WarningCodeBattery;
    return n;
}

QString antennaText(const ReceiverStatus& d) {
    QString t;
    if (d.isA_active) t += u'A';
    if (d.isB_active) t += u'B';
    if (d.isC_active) t += u'C';
    if (d.isD_active) t += u'D';
    return t;
}

// The C++ remainder takes the sign of the dividend, and the counters passed in wrap to negative
// values. With a = -1 and n = 3 the remainder is -1, which becomes index 2. n must be above 0.
int mod(int32_t a, int n) {
    const int r = static_cast<int>(a % n);
    return r < 0 ? r + n : r;
}

}  // namespace

// ---- the strip's own evaluation ----------------------------------------------

int ChannelStripController::warningStatus() {
    int codes[3];
    const int n = activeCodes(state_, codes);
    if (n == 0) return WarningCodeNone;
    // Steps before picking, so repeated calls rotate through the active codes. With SCP and
    // battery active and the counter at 0, the first call gives codes[1], battery, and the next
    // codes[0], SCP. The unsigned addition makes the counter wrap instead of overflowing.
    warningCounter = static_cast<int32_t>(static_cast<uint32_t>(warningCounter) + 1u);
    return codes[mod(warningCounter, n)];
}

void ChannelStripController::updateWarnings() {
    const UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    // Leaves before anything is touched: flags and counters keep their last values, and the tile
    // its last code and opacity.
    if (settings.disableAllWarnings || settings.actAsClient) return;
    ChannelStripState& s = state_;
    StripTile* tile = view();

    // SCP.
    int totalNeeded = 1, kindsNeeded = 1;
    // The total must exceed its limit, the kinds need only reach theirs. Sensitivity 0 asks for 11
    // events of 3 kinds, 1 for 7 events of 2 kinds, and other values for 2 events of one kind.
    if (settings.warningSensitivity == 0) {
        totalNeeded = 10;
        kindsNeeded = 3;
    } else if (settings.warningSensitivity == 1) {
        totalNeeded = 6;
        kindsNeeded = 2;
    }
    // Summed in 64 bits because several 32-bit counters could together pass the 32-bit range.
    int64_t total = 0;
    int kinds = 0;
    if (s.peakWarnings >= 1) {
        total = s.peakWarnings;
        kinds = 1;
    }
    for (int32_t c : {s.clipWarnings, s.symmetryWarnings, s.meanWarnings, s.hfWarnings}) {
        if (c > 0) {
            total += c;
            ++kinds;
        }
    }
    // Three peak warnings or a single lpf warning are enough alone; lpf is not part of the total.
    // At sensitivity 1, clip 4 and mean 3 give 7 events of 2 kinds and raise the warning, while
    // clip 7 alone is one kind and does not.
    const bool scp = (total > totalNeeded && kinds >= kindsNeeded) || s.peakWarnings >= 3 || s.lpfWarnings >= 1;
    if (scp) {
        // Nothing in this method turns warningOn off, so the chat message and log line go out once
        // until the state is reset. The steps after this block run again whenever the test
        // succeeds.
        if (!s.warningOn) {
            // Inputs count from 0 and are shown from 1; a strip without an input (-1) reads as
            // chan 0.
            const QString text = QStringLiteral("SCP : %1 (chan %2)").arg(model_.name()).arg(model_.audioInput() + 1);
            NotificationCenter::defaultCenter().post(
                QStringLiteral("ChatMessage"),
                QVariantMap{{"message", text}, {"sender", text}, {"recipient", QStringLiteral("All")}, {"type", 1u}},
                this);
            if (settings.logWarnings) FileLogger::write(QStringLiteral("SCP: %1").arg(text));
        }
        // Starting again from 0 makes the next alert depend on new events. When the test fails the
        // counters are left alone, so events add up over several passes.
        s.peakWarnings = s.clipWarnings = s.symmetryWarnings = s.meanWarnings = s.hfWarnings = s.lpfWarnings = 0;
        s.warningOn = true;
        s.warningAck = true;
        s.warningAddedToBuffer = false;
        if (ClientSlots* directory = CoreServices::slotDirectory())
            directory->sendToEveryone(PlistValue::dictionary({{"Command", "SCPOnChannel"}, {"Value", PlistValue::integer(static_cast<int64_t>(csID()))}}));
    }

    // RF.
    const std::optional<ReceiverStatus> rec = receiverNamed(model_.wirelessName());
    // A missing receiver keeps -1 but raises no RF warning, since the test below asks for a
    // receiver first.
    int rf = -1;
    if (!rec) {
        if (tile) tile->removeWireless();
    } else {
        rf = rec->rf;
    }
    // A setting outside 20 to 80 is replaced by 20, not moved to the nearest end: 90 gives 20.
    const int threshold = settings.rfThreshold >= 20 && settings.rfThreshold <= 80 ? settings.rfThreshold : 20;
    // Without rfRecover a raised flag stays on after the signal returns, until the state is reset.
    // With it, the flag drops as soon as this condition fails, also when the receiver is gone or
    // RF warnings are switched off for the strip.
    if (rec && model_.rfWarnEnabled() && rf < threshold)
        s.rfWarningOn = true;
    else if (settings.rfRecover)
        s.rfWarningOn = false;

    // Battery, as the tile shows it: an empty transmitter battery (-2) or a
    // scale that runs below 0 reads 0 %, a low battery.
    const int batPercent = rec ? batteryPercent(rec->battery) : -1;
    // A known running time takes precedence over the percentage, and its comparison both raises
    // and drops the flag.
    if (rec && rec->batteryMinutes >= 1) {
        s.batWarningOn = rec->batteryMinutes <= settings.batTimeThreshold;
    } else if (rec && batPercent >= 0 && batPercent <= settings.batThreshold) {
        // A low percentage raises the flag only while antenna A or B is active; otherwise the flag
        // keeps its earlier value.
        if (rec->isA_active || rec->isB_active) s.batWarningOn = true;
    } else {
        // Reached with no receiver as well, where the percentage is -1.
        s.batWarningOn = false;
    }

    // Tile code, one step per second.
    int codes[3];
    // Collected after the three checks so that the tile shows this pass's flags. The tile rotates
    // on its own counter, apart from the warningCounter behind the clients' codes: counter 4 with
    // three active codes picks codes[1].
    const int n = activeCodes(s, codes);
    if (tile) tile->setChannelState(static_cast<uint64_t>(n > 0 ? codes[mod(counter, n)] : 0));
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);

    // No-signal dimming.
    if (tile)
        tile->setTileOpacity(settings.noSignalThreshold != 0 && static_cast<float>(settings.noSignalThreshold) > s.rms
                                 ? 0.3
                                 : 1.0);
}

// ---- the pass -------------------------------------------------------------------

void ChannelStripManager::updateWarnings() {
    // Four flat lists of pairs, strip id followed by value: two strips give id, value, id, value.
    // Each enabled strip adds one pair to each list, even without a receiver, so all four cover
    // the same strips.
    PlistValue warnings = PlistValue::array();
    PlistValue battery = PlistValue::array();
    PlistValue batteryTime = PlistValue::array();
    PlistValue antennas = PlistValue::array();
    // Taken once so that all strips in this pass are judged against the same moment.
    const double now = Clock::now();
    for (const auto& c : controllers_) {
        // A disabled strip is left out of the messages and its flags are not evaluated.
        if (!c || !c->model().channelEnabled()) continue;
        const PlistValue id = PlistValue::integer(c->csID());
        warnings.append(id);
        // Read before this strip's updateWarnings() call further down, so the code sent comes from
        // the flags of the previous evaluation. The call also advances the strip's rotation.
        warnings.append(PlistValue::integer(static_cast<int64_t>(c->warningStatus())));
        int bat = -2;
        QString batText, antText;
        StripTile* tile = c->view();
        const QString& wname = c->model().wirelessName();
        if (!wname.isEmpty()) {
            const std::optional<ReceiverStatus> rec = receiverNamed(wname);
            // The tile, the clients and the performer window's receiver line
            // show one reading. A receiver not in the table, or quiet for
            // more than 5 s, is missing: no battery on the tile, -2 and
            // empty texts for the clients.
            const BatteryReading reading = rec ? readBattery(true, rec->battery, rec->batteryMinutes, rec->lastSeen, now)
                                               : BatteryReading{};
            if (!rec) {
                if (tile) tile->removeWireless();
            } else if (!reading.present) {
                if (tile) tile->removeWireless();
                CoreServices::markReceiverQuiet(wname);
            } else {
                // Without a running time the text for the clients stays empty, while the
                // percentage is still passed on.
                if (reading.minutes > 0) {
                    if (tile) tile->setBatteryMinutes(reading.minutes);
                    batText = reading.timeText;
                } else if (tile) {
                    tile->setTimeAdded(false);
                }
                if (tile) tile->setBatteryPower(reading.percent);
                bat = reading.percent;
                antText = antennaText(*rec);
                if (tile) {
                    if (rec->deviceType == 16)
                        tile->setRecording(rec->quality);
                    else
                        tile->setQuality(rec->quality);
                    tile->setAntennaData(antText);
                }
            }
        }
        // This name is not empty and so went through the lookup above; the tile's wireless part is
        // removed whatever the lookup found.
        if (wname == QLatin1String("No device") && tile) tile->removeWireless();
        battery.append(id);
        battery.append(PlistValue::integer(static_cast<int64_t>(bat)));
        batteryTime.append(id);
        batteryTime.append(PlistValue(batText));
        antennas.append(id);
        antennas.append(PlistValue(antText));
        c->updateWarnings();
    }
    ClientSlots* rcm = CoreServices::slotDirectory();
    // Comes after the loop because tiles and warning flags must be brought up to date even when
    // there are no client slots.
    if (!rcm) return;
    const PlistValue messages[4] = {
        PlistValue::dictionary({{"Command", "ChannelWarnings"}, {"Value", warnings}}),
        PlistValue::dictionary({{"Command", "BatteryData"}, {"Value", battery}}),
        PlistValue::dictionary({{"Command", "BatteryTimeData"}, {"Value", batteryTime}}),
        PlistValue::dictionary({{"Command", "AntennaData"}, {"Value", antennas}}),
    };
    // Each message is encoded once for every bound address.
    QList<QString> ips;
    for (ClientSlot* slot : rcm->clientSlots())
        for (const QString& ip : slot->ipAddresses()) ips.append(ip);
    if (ips.isEmpty()) return;
    for (const PlistValue& m : messages) rcm->sendTo(m, ips);
}

// Reports the flags as the last evaluation left them and stops at the first strip with one set.
bool ChannelStripManager::isWarningOn() const {
    for (const auto& c : controllers_)
        if (c && (c->state().warningOn || c->state().rfWarningOn || c->state().batWarningOn)) return true;
    return false;
}

void ChannelStripManager::reset() {
    for (const auto& c : controllers_)
        if (c) c->resetWarnings();
}

// ---- level routing --------------------------------------------------------------

void ChannelStripManager::replaceLevelsWithReceiverLevels(int8_t* frame, const ControllerList& list) {
    // The frame is indexed by list position, so it needs room for this many entries.
    const int n = std::min<int>(static_cast<int>(list.size()), kMaxChannelStrips);
    for (int i = 0; i < n; ++i) {
        const ChannelStripController* c = list[static_cast<size_t>(i)].get();
        // Only a strip with no audio input (-1) but a named receiver is replaced; the others keep
        // the level already in the frame.
        if (!c || c->model().audioInput() != -1 || c->model().wirelessName().isEmpty()) continue;
        const std::optional<ReceiverStatus> rec = receiverNamed(c->model().wirelessName());
        if (!rec || (rec->deviceType != 9 && rec->deviceType != 15)) continue;
        // Antenna B's level is used when B is active, and A's in all other cases, also when
        // neither is active.
        int af = rec->isB_active ? rec->afB : rec->afA;
        // Makes -50 the bottom of the scale, which then runs from 0 at -50 to 86 at 0. For -20: x
        // is 0.6, y is 120, t is 60, and 60 * 0.86 is cut to 51.
        if (af < -50) af = -50;
        const float x = static_cast<float>(af + 50) / 50.0f;
        const float y = x * 2.0f * 100.0f;
        const int t = static_cast<int>(static_cast<double>(y) * 0.5);
        const int level = static_cast<int>(t * 0.86);
        // The byte is stored as a bit pattern; updateLevels() casts it back to unsigned.
        frame[i] = static_cast<int8_t>(static_cast<uint8_t>(level & 0xFF));
    }
}

// Both must be set for updateLevels() to fill either one.
void ChannelStripManager::setLevelOverviews(LevelOverview* a, LevelOverview* b) {
    overviewSinks_[0] = a;
    overviewSinks_[1] = b;
}

// Reads kMaxChannelStrips entries, so the frame must be at least that long whatever the number of
// strips.
void ChannelStripManager::updateLevels(const int8_t* frame) {
    LevelOverview* a = overviewSinks_[0];
    LevelOverview* b = overviewSinks_[1];
    const double now = Clock::now();
    if (a && b) {
        // Cleared first because the strip loop below writes nothing at positions without a
        // receiver.
        a->rfLevels.fill(0);
        b->rfLevels.fill(0);
        // Separate write positions close the gaps between panels: strips on A, B, A go to a[0],
        // b[0], a[1].
        int ia = 0, ib = 0;
        for (int i = 0; i < kMaxChannelStrips; ++i) {
            const uint8_t v = static_cast<uint8_t>(frame[i]);
            if (panelTable_[static_cast<size_t>(i)] == 1 && ib < levelCount_[1])
                b->levels[static_cast<size_t>(ib++)] = v;
            else if (ia < levelCount_[0])
                a->levels[static_cast<size_t>(ia++)] = v;
        }
    }
    int ra = 0, rb = 0;
    for (const auto& c : controllers_) {
        if (!c) continue;
        const std::optional<ReceiverStatus> rec = receiverNamed(c->model().wirelessName());
        StripTile* tile = c->view();
        static constexpr unsigned kQualityMakes[] = {6, 8, 10, 12, 13, 16};
        const bool reportsQuality =
            rec && (rec->demo || std::find(std::begin(kQualityMakes), std::end(kQualityMakes), rec->deviceType) !=
                                       std::end(kQualityMakes));
        // Sets quality to 0 when there is no receiver or its device type is not listed. A demo
        // receiver counts as reporting quality whatever its type; for such receivers the value set
        // by updateWarnings() stays.
        if (tile && !reportsQuality) tile->setQuality(0);
        // The quality reset above must run even without overviews; what follows needs both.
        if (!a || !b) continue;
        // Any panel text other than "A" counts as panel B here.
        const bool panelA = c->model().panel() == QLatin1String("A");
        LevelOverview* o = panelA ? a : b;
        int& pos = panelA ? ra : rb;
        if (pos < kMaxChannelStrips && rec)
            o->rfLevels[static_cast<size_t>(pos)] =
                now - rec->lastSeen > kRfStaleSeconds ? 0 : static_cast<uint8_t>(rec->rf & 0xFF);
        // Advances for strips without a receiver too, which keeps each RF value at its strip's
        // place within the panel.
        ++pos;
    }
    if (a && b) {
        a->levelsUpdated();
        b->levelsUpdated();
    }
}

// ---- client updates ---------------------------------------------------------------

void ChannelStripManager::updateClients() {
    ClientSlots* rcm = CoreServices::slotDirectory();
    if (!rcm) return;
    // Without a current snapshot the three group messages are left out, while channels and
    // wireless info still go.
    const SceneGroups* snap = CoreServices::current();
    for (ClientSlot* slot : rcm->clientSlots()) {
        // Built from the slot's own strip copies, not from controllers_, and once for all the
        // slot's addresses. A slot without strips sends an empty list.
        PlistValue channels = PlistValue::array();
        for (const auto& c : slot->channelStripControllers())
            if (c) channels.append(c->model().property());
        for (const QString& ip : slot->ipAddresses()) {
            rcm->sendTo(PlistValue::dictionary({{"Command", "Channels"}, {"Value", channels}}), ip);
            if (snap) {
                PlistValue names = PlistValue::array();
                for (const QString& n : snap->groupNames()) names.append(PlistValue(n));
                rcm->sendTo(PlistValue::dictionary({{"Command", "Snapshot"}, {"Value", snap->property()}}), ip);
                rcm->sendTo(PlistValue::dictionary({{"Command", "GroupNames"}, {"Value", names}}), ip);
                rcm->sendTo(PlistValue::dictionary({{"Command", "GroupAssignments"}, {"Value", groupAssignments()}}), ip);
            }
            rcm->sendTo(PlistValue::dictionary({{"Command", "WirelessInfo"}, {"Value", slot->wirelessInfo()}}), ip);
        }
        slot->sendChannelAndGroupStates();
    }
}

void ChannelStripManager::updateAudioHistoryOnClients(int64_t csID, bool enabled) {
    for (ClientSlot* slot : clientSlotList()) {
        if (slot->isMasterClient()) continue;
        // A slot that does not hold this strip gives null and is passed over. Only the flag in the
        // copy changes; nothing is sent from here.
        if (ChannelStripController* copy = slot->controllerByID(csID)) copy->model().setAudioHistory(enabled);
    }
}

// The first strip in list order whose solo state is not off supplies the text, and later ones are
// ignored. A strip "Vox" on input 2 gives "Vox(3)".
QString ChannelStripManager::activeChannelNamesForChat() const {
    for (const auto& c : controllers_)
        if (c && c->state().channelState() != ChannelStateOff)
            return QStringLiteral("%1(%2)").arg(c->model().name()).arg(c->model().audioInput() + 1);
    return QStringLiteral("(No channel selected)");
}

// ---- MIDI -------------------------------------------------------------------------

void ChannelStripManager::handleMIDICommand(quint8 status, quint8 byte1, quint8 byte2) {
    // Created by whichever of this method and startMidi() is called first, then shared by both.
    if (!midi_) midi_ = new MidiInput(this, this);
    midi_->handleMIDICommand(status, byte1, byte2);
}

bool ChannelStripManager::startMidi(const QString& serverName) {
    if (!midi_) midi_ = new MidiInput(this, this);
    // The input object stays in place when the start fails, so a later call tries again with the
    // same one.
    return midi_->start(serverName);
}

}  // namespace ks

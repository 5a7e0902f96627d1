// The show file: the show as a dictionary, reading it back into the strips,
// slots and snapshots, converting an old .ksf show, and File > New, Open,
// Save and Save As.
#include "app/ShowFileController.h"

#include "app/Alerts.h"
#include "app/EngineBridge.h"
#include "app/KestruneWindow.h"
#include "app/SecondaryWindows.h"
#include "app/ShowFile.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "chat/ChatController.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/ChannelStripModel.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "snapshots/Snapshot.h"
#include "snapshots/SnapshotManager.h"
#include "views/StripEditing.h"

#include <QFileInfo>

#include <algorithm>

namespace ks {

ShowFileController::ShowFileController(ViewController& main, SecondaryWindows& windows)
    : main_(main), windows_(windows) {}

// Collects the live state from the strip, slot and snapshot managers and the engine at the moment
// of the call. updateWithSettings is the way back, but it does not read the device UIDs,
// playerOpen or chatOpen, so those entries do not change anything there.
PlistValue ShowFileController::settingsDictionary() const {
    PlistValue d = PlistValue::dictionary();
    d.insert("chanList", ChannelStripManager::sharedInstance().propertyArray());
    d.insert("outputChannel", PlistValue::integer(main_.audioEngine()->outputChannel()));
    const QString in = main_.audioEngine()->currentInputDeviceUID();
    const QString out = main_.audioEngine()->currentOutputDeviceUID();
    // The two UIDs are stored together or not at all, so a show never names just one half of the
    // device choice.
    if (!in.isNull() && !out.isNull()) {
        d.insert("inputDeviceUID", PlistValue(in));
        d.insert("outputDeviceUID", PlistValue(out));
    }
    d.insert("clients", RemoteClientManager::sharedInstance().propertyArray());
    d.insert("selectedSnapshot", PlistValue::integer(SnapshotManager::indexOfSelectedSnapshot()));
    // No registered performer window counts as closed; the pointer has to be tested before
    // isClosed.
    d.insert("playerOpen", PlistValue::boolean(windows_.playerViewController() && !windows_.playerViewController()->isClosed()));
    d.insert("chatOpen", PlistValue::boolean(main_.chat()->chatOpen()));
    const PlistValue snaps = SnapshotManager::propertyArray();
    // Without the key, reading the show back leaves the snapshots loaded at that time in place.
    if (!snaps.isNull()) d.insert("snapshots", snaps);
    return d;
}

// Replaces the live show with the given one. The order matters: strips first, then the slots that
// hold copies of them, the output pairs, the snapshots, and last the engine and the clients, which
// need the finished state. It returns false only for too many strips, before the strips, slots or
// snapshots have been touched.
bool ShowFileController::updateWithSettings(const PlistValue& fileShow) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    // An engine that was not listening on entry is not started here. That lets openDocument and
    // newDocument put their own stopEngine and startEngine around the call.
    const bool wasListening = main_.audioEngine()->isListening();
    if (wasListening) main_.audioEngine()->stopListening();
    const int n = main_.audioEngine()->outputChannels();
    // From here on only checked values: kinds and ranges put right.
    const PlistValue dict = showfile::checked(fileShow, n);
    // Clamped before the narrowing to int, because a number such as 4294967296 would otherwise
    // wrap to 0 and pass as a valid channel. Clamped to 1000000, it fails the pair test below.
    int k = int(std::clamp<int64_t>(dict.value("outputChannel").toInt(0), -1000000, 1000000));
    const PlistValue chanList = dict.value("chanList");
    // checked passes an overlong list through unrepaired, so this test must stay ahead of
    // initFromProperyArray.
    if (chanList.size() > showfile::kMaxStrips) {
        showFileAlert(QStringLiteral("The file holds %1 channel strips; at most %2 are supported.")
                          .arg(chanList.size())
                          .arg(showfile::kMaxStrips));
        if (wasListening) main_.startEngine();
        return false;
    }
    // A show saved with pair 6 and 7 and opened on 4 outputs ends up here: the user is told and
    // the show still loads, on the first pair.
    if (!showfile::monitorPairFits(k, n)) {
        showFileAlert(
            QString::asprintf("Output channels in file (%d-%d) are not available in current hardware (%d "
                                       "channels available)!. Output is now set to channels 1-2.",
                                       k, k + 1, n));
        k = 0;
    }
    csm.initFromProperyArray(chanList);
    // The device's output count is handed over before the slots' pairs are read and the output map
    // is built.
    rcm.setOutputChannelCount(n);
    const PlistValue clients = dict.value("clients");
    if (clients.isArray()) {
        PlistValue firstFour = PlistValue::array();
        // Stops one short of the end: of the five entries, 0 to 3 are taken and the Master slot's
        // is left out.
        for (int i = 0; i + 1 < clients.size(); ++i) firstFour.append(clients.at(i));
        rcm.updateFromPropertyArray(firstFour);
    } else {
        // Without a usable "clients" section, each slot except the Master slot gets copies of all
        // the strips just loaded.
        for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot)
            if (RemoteClient* c = rcm.client(slot); c && !c->isMasterClient())
                c->updateWithControllers(csm.channelStripControllers());
    }
    // Done after both branches, since each of them sets up the slots' strips anew.
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot)
        if (RemoteClient* c = rcm.client(slot); c && !c->isMasterClient()) c->updateLongBufferReferences();
    rcm.channelStripsEdited();
    main_.audioEngine()->setOutputChannel(k);
    rcm.setMonitorOutputChannel(k);  // the slots' pairs follow the show's monitor pair
    if (const PlistValue* s = dict.find("snapshots")) SnapshotManager::updateFromPropertyArray(*s);
    // The map is computed only now that the slots, the output count and the monitor pair are all
    // those of the new show.
    main_.audioEngine()->mapOutputChannels(rcm.updateOutputChannelMap());
    SnapshotManager& sm = SnapshotManager::sharedInstance();
    // Read after the snapshots are loaded, as the index is compared with the new list. A missing
    // value gives -1 and an index of 5 among three snapshots is too high; both select the first
    // one.
    int sel = int(dict.value("selectedSnapshot").toInt(-1));
    if (sel < 0 || sel >= int(sm.snapshots().size())) sel = 0;
    if (!sm.snapshots().empty()) sm.setCurrentSnapshot(sm.snapshots()[size_t(sel)]);
    csm.applySnapshot(sm.currentSnapshot());
    // Published ahead of the restart, so the engine does not begin on the previous show's state.
    EngineBridge::sharedInstance().publish();
    if (wasListening) main_.startEngine();
    // Unlike the loops above, this one includes the Master slot. It comes last so that the states
    // sent reflect the new strips and the selected snapshot.
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot) {
        if (RemoteClient* c = rcm.client(slot)) {
            csm.updateAutoSolos(c->channelStripControllers());
            c->sendChannelAndGroupStates();
        }
    }
    csm.updateClients();
    StripEdits::checkInputChannels();
    main_.screenResize();
    return true;
}

// Builds the show strip by strip in the live managers instead of going through updateWithSettings.
// Only the current snapshot is rewritten, and the current file name and path are left to
// convertKsf. Once the file has been read, the function always returns true, even if some strips
// had to be skipped.
bool ShowFileController::openFromKsfFile(const QString& path) {
    // A file that cannot be read changes nothing.
    const std::optional<PlistValue> old = showfile::read(path);
    if (!old) return false;
    systemLog(QStringLiteral("Old dic = %1").arg(old->debugString()));
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    SnapshotManager& sm = SnapshotManager::sharedInstance();
    // The old groups need a snapshot to live in, so the first one is made current when none is. If
    // there are no snapshots at all, the pointer may be null, and the steps below then leave the
    // groups out.
    if (!sm.currentSnapshot() && !sm.snapshots().empty()) sm.setCurrentSnapshot(sm.snapshots().front());
    Snapshot* snapshot = sm.currentSnapshot();

    // The current strips go: tiles, the slots' copies, the main list.
    csm.initFromProperyArray(PlistValue::array());
    // The slots' copies are emptied along with the main list, so none of them still stands for a
    // removed strip while the new ones are created.
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot)
        if (RemoteClient* c = rcm.client(slot); c && !c->isMasterClient()) c->updateWithControllers({});

    const showfile::KsfShow converted = showfile::convertedKsf(*old, Snapshot::defaultGroupNames());
    // The group names, always the full set.
    if (snapshot) {
        snapshot->setGroupNames(converted.groupNames);
        // The former settings are keyed by the csIDs of the strips just removed; the loop below
        // adds entries for the new ones.
        snapshot->setChannelSettings({});
    }

    for (const showfile::KsfStrip& s : converted.strips) {
        // Creation fails when the list is full. The entry is logged and the strips already
        // converted are kept.
        if (!csm.createChannelStrip()) {
            systemLog(QStringLiteral("ksf: strip entry %1 skipped, the strip list is full").arg(s.position));
            continue;
        }
        // A new strip is appended to the list, so the last one is the one just created.
        ChannelStripController& strip = *csm.channelStripControllers().back();
        ChannelStripModel& m = strip.model();
        m.setName(s.name);
        // Only values the old show really held are set; otherwise the new strip's own default
        // stays.
        if (s.pan) m.setPan(*s.pan);
        if (s.rfWarnEnabled) m.setRfWarnEnabled(*s.rfWarnEnabled);
        if (s.scpEnabled) m.setScpEnabled(*s.scpEnabled);
        if (s.wirelessName) m.setWirelessName(*s.wirelessName);
        // Uses the old position and not the count of strips made so far, so an entry at index 2
        // stays on input 2 even if entry 1 was skipped.
        m.setAudioInput(s.position);
        // Group membership is kept in the snapshot as a pair of csID and group, not in the strip.
        // Strips in group 0 get no entry.
        if (snapshot && s.group != 0) snapshot->channelSettings().push_back({m.csID(), int32_t(s.group)});
    }
    // The slots' copies are made from the converted strips, so a show saved
    // now carries the same values in its "clients" section.
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot)
        if (RemoteClient* c = rcm.client(slot); c && !c->isMasterClient()) {
            c->updateWithControllers(csm.channelStripControllers());
            c->updateLongBufferReferences();
        }
    main_.audioEngine()->mapOutputChannels(rcm.updateOutputChannelMap());
    csm.updateChannels();
    main_.audioEngine()->mapChannels();
    // Runs after mapChannels, and for the Master slot too, so the stream positions are updated
    // with the new mapping in force.
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot)
        if (RemoteClient* c = rcm.client(slot)) c->updateInputStreamPositions();
    rcm.channelStripsEdited();
    csm.applySnapshot(snapshot);
    EngineBridge::sharedInstance().publish();
    main_.screenResize();
    return true;
}

// Reads, applies and only then records the file as current. A failure at either of the first two
// steps leaves the title, the path and the remembered file alone.
bool ShowFileController::openShowFile(const QString& path) {
    QString error;
    const std::optional<PlistValue> show = showfile::read(path, &error);
    if (!show) {
        // The current show and file stay: a later Save must not overwrite the
        // file that could not be read.
        showFileAlert(QString::fromUtf8(kShowNotReadText).arg(QFileInfo(path).fileName(), error));
        return false;
    }
    // A refusal has already been reported by updateWithSettings, so no second alert follows.
    if (!updateWithSettings(*show)) return false;
    ChannelStripManager::sharedInstance().applySnapshot(SnapshotManager::sharedInstance().currentSnapshot());
    // Only the last suffix is cut: "tour.v2.ksf2" gives the title "tour.v2".
    currentDocumentName_ = QFileInfo(path).completeBaseName();
    currentPath_ = path;
    main_.updateWindowTitle();
    // Stored only after a successful load, so a file that was refused is not remembered as the
    // previous show.
    UserDefaults::standard().setValue(QStringLiteral("PreviousShowFile"), PlistValue(path));
    UserDefaults::standard().synchronize();
    return true;
}

// While openAtStart is loading, the message goes through notify, which must not hold up the start;
// at other times the ordinary alert is used. Messages raised on the way through openShowFile and
// updateWithSettings belong here, not in a direct alert call.
void ShowFileController::showFileAlert(const QString& text) {
    if (starting_)
        Alerts::current().notify(main_.window(), text);
    else
        Alerts::current().alert(main_.window(), text);
}

// Writes the show as it is now and reports a failure itself, both to the log and to the user. It
// leaves the current path and title alone; callers change them only after it returns true.
bool ShowFileController::writeShow(const QString& path) {
    QString error;
    if (plist::writeFile(path, settingsDictionary(), plist::Format::Xml, &error)) return true;
    systemLog(QStringLiteral("Show not written to %1: %2").arg(path, error));
    Alerts::current().alert(main_.window(), QString::fromUtf8(kShowNotWrittenText).arg(path, error));
    return false;
}

// Asks, loads the old show into the live one, writes it to a new file and makes that file the
// current one. The old file is only read. Both questions and a trial read come first, so up to
// that point a cancel or an unreadable file leaves the running show as it was.
bool ShowFileController::convertKsf(const QString& path) {
    const int answer = Alerts::current().alert(
        main_.window(), QString::fromUtf8(kConvertQuestion) + QStringLiteral("\n\n") + QString::fromUtf8(kConvertInfo),
        {QStringLiteral("Convert"), QStringLiteral("Cancel")});
    // The answer is the index of the chosen button, and 0 is "Convert". The replace question below
    // works the same way.
    if (answer != 0) return false;
    // Appends a 2 to the full path, so "tour.ksf" becomes "tour.ksf2" in the same folder.
    const QString target = QStringLiteral("%1%2").arg(path).arg(2);
    if (QFileInfo::exists(target) &&
        Alerts::current().alert(main_.window(), QString::fromUtf8(kReplaceQuestion).arg(target),
                                {QStringLiteral("Replace"), QStringLiteral("Cancel")}) != 0)
        return false;
    QString error;
    // Read here only to get the reason for the alert. openFromKsfFile reads the file again and
    // reports failure just as false.
    if (!showfile::read(path, &error)) {
        Alerts::current().alert(main_.window(), QString::fromUtf8(kKsfNotReadText).arg(QFileInfo(path).fileName(), error));
        return false;
    }
    if (!openFromKsfFile(path)) return false;
    if (!writeShow(target)) return false;
    Alerts::current().alert(
        main_.window(), QStringLiteral("New file created with filename %1. Please check all your settings.").arg(target));
    // From here on Save writes to the new file, and the old one is no longer involved.
    currentDocumentName_ = QFileInfo(target).completeBaseName();
    main_.updateWindowTitle();
    currentPath_ = target;
    UserDefaults::standard().setValue(QStringLiteral("PreviousShowFile"), PlistValue(target));
    UserDefaults::standard().synchronize();
    return true;
}

// The engine is stopped before the file dialog opens and started again on every way out, including
// a cancelled dialog or a failed load. Keep it free of early returns, or the audio stays off.
void ShowFileController::openDocument() {
    main_.stopEngine();
    const QString path = Alerts::current().openFile(main_.window(), QStringLiteral("Open show"), QString(),
                                                    {QStringLiteral("ksf2"), QStringLiteral("ksf")});
    if (!path.isEmpty()) {
        if (QFileInfo(path).suffix() == QLatin1String("ksf"))
            convertKsf(path);
        else
            openShowFile(path);
    }
    main_.startEngine();
}

// Writes to the current file, or asks for one when the show is untitled. PreviousShowFile needs no
// update here, because the functions above and below that set the path store it at the same time.
void ShowFileController::save() {
    if (currentPath_.isEmpty()) {
        saveAs();
        return;
    }
    if (!writeShow(currentPath_)) return;
    currentDocumentName_ = QFileInfo(currentPath_).completeBaseName();
    main_.updateWindowTitle();
}

void ShowFileController::saveAs() {
    QString path = Alerts::current().saveFile(main_.window(), QStringLiteral("Save show"),
                                              currentDocumentName_ + QStringLiteral(".ksf2"), {QStringLiteral("ksf2")});
    if (path.isEmpty()) return;
    // The suffix is added, not exchanged: "tour" becomes "tour.ksf2" and "tour.ksf" becomes
    // "tour.ksf.ksf2".
    if (QFileInfo(path).suffix() != QLatin1String("ksf2")) path += QStringLiteral(".ksf2");
    // A failed write returns before the path changes, so a later Save still goes to the former
    // file.
    if (!writeShow(path)) return;
    currentPath_ = path;
    currentDocumentName_ = QFileInfo(path).completeBaseName();
    main_.updateWindowTitle();
    UserDefaults::standard().setValue(QStringLiteral("PreviousShowFile"), PlistValue(path));
    UserDefaults::standard().synchronize();
}


// Builds the new show in the same form as a file's contents, so newDocument can use
// updateWithSettings and its checks. It works on local objects only and leaves the live show
// alone.
PlistValue ShowFileController::untitledShow(int inputChannels) {
    // One strip on the first input, as at a first start; a fresh csID.
    ChannelStripModel strip;
    // With 8 inputs the strip takes input 0 and is named "Ch 1"; with none it gets -1 in place of
    // an input.
    const int32_t input = inputChannels > 0 ? 0 : -1;
    strip.setAudioInput(input);
    strip.setName(QStringLiteral("Ch %1").arg(input + 1));
    // One snapshot with the default group names.
    Snapshot snapshot;
    snapshot.setTitle(QStringLiteral("Snapshot title"));
    snapshot.setGroupNames(Snapshot::defaultGroupNames());
    snapshot.normaliseGroupNames();
    snapshot.setOrderIndex(0);
    snapshot.setMidiB1(16);
    snapshot.setMidiB2(0);
    snapshot.setMidiCommand(176);
    snapshot.setMidiChannel(16);
    // No "clients": every slot but the Master slot takes copies of the new strip.
    return PlistValue::dictionary({{"chanList", PlistValue::array({strip.property()})},
                                   {"outputChannel", PlistValue::integer(0)},
                                   {"selectedSnapshot", PlistValue::integer(0)},
                                   {"snapshots", PlistValue::array({snapshot.property()})}});
}

void ShowFileController::newDocument() {
    // Before the devices are chosen there is no show to replace.
    if (!main_.engineStarted()) return;
    // The matching startEngine below runs whether or not the new show was accepted.
    main_.stopEngine();
    if (updateWithSettings(untitledShow(main_.channels()))) {
        ChannelStripManager::sharedInstance().applySnapshot(SnapshotManager::sharedInstance().currentSnapshot());
        currentDocumentName_ = QStringLiteral("Untitled");
        // With an empty path the next Save asks for a file, so the untitled show cannot overwrite
        // the one that was open before.
        currentPath_.clear();
        main_.updateWindowTitle();
    }
    main_.startEngine();
}

// Chooses by suffix as openDocument does, but leaves starting and stopping the engine to its
// caller. An old show still goes through the convert question.
void ShowFileController::openAtStart(const QString& defaultFile) {
    // A file that cannot be read (or is refused) never becomes the
    // current file: the show starts untitled, and the start goes on
    // while the alert waits for someone at the desk.
    if (QFileInfo(defaultFile).suffix() == QLatin1String("ksf")) {
        convertKsf(defaultFile);
    } else {
        // Set only around this call, so alerts after the start take their usual form again.
        starting_ = true;
        openShowFile(defaultFile);
        starting_ = false;
    }
}

}  // namespace ks

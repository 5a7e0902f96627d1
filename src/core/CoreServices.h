#pragma once
// Where the strip model finds what the folders above it own: the engine's
// format, the performer list, the receiver table, the snapshot list and the
// client slots. The application installs every entry once at start (see
// app/AppComposition); an entry not installed reads as "nothing there"
// (rate 0, no inputs, no performer, no receiver, no snapshot, no slots).
// Main thread only.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ks {

class ClientSlots;
class SceneGroups;

// A performer as a tile shows it.
struct PerformerCard {
    QString name;
    QString roleName;
    QByteArray image;
};

// One receiver record as the strips read it (a copy taken when asked).
struct ReceiverStatus {
    unsigned deviceType = 0;
    double lastSeen = 0;
    int rf = 0;
    int afA = 0, afB = 0;
    int quality = 0;
    bool isA_active = false, isB_active = false, isC_active = false, isD_active = false;
    int battery = -1;
    int batteryMinutes = -1;
    bool demo = false;
    QString batteryText;  // "" without a known time
};

struct CoreServices {
    std::function<int()> engineSampleRate;
    std::function<int()> engineInputChannels;
    // Every performer whose display name is that, in list order.
    std::function<std::vector<PerformerCard>(const QString& displayName)> performers;
    // The receiver record of that name, if the table has one.
    std::function<std::optional<ReceiverStatus>(const QString& name)> receiver;
    // The record of that name has gone quiet: its link quality reads 0.
    std::function<void(const QString& name)> receiverWentQuiet;
    // The current snapshot, the one at a list index, the list's length.
    std::function<const SceneGroups*()> currentSnapshot;
    std::function<const SceneGroups*(int64_t index)> snapshotAt;
    std::function<int64_t()> snapshotCount;
    std::function<ClientSlots*()> clientSlots;

    static CoreServices& installed();

    // Shorthands that read "nothing there" for an entry not installed.
    static int sampleRate();
    static int inputChannels();
    static std::vector<PerformerCard> performersNamed(const QString& displayName);
    static std::optional<ReceiverStatus> receiverNamed(const QString& name);
    static void markReceiverQuiet(const QString& name);
    static const SceneGroups* snapshot(int64_t index);
    static const SceneGroups* current();
    static int64_t snapshotTotal();
    static ClientSlots* slotDirectory();
};

}  // namespace ks

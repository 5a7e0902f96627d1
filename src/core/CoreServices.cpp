/*
 * Forwards each static shorthand to the matching function in one shared record. Each is tested
 * before the call, because calling an empty std::function throws std::bad_function_call.
 */
#include "core/CoreServices.h"

namespace ks {

CoreServices& CoreServices::installed() {
    // Constructed on first use with its entries empty; the application fills them through the
    // reference returned here.
    static CoreServices services;
    return services;
}

int CoreServices::sampleRate() {
    auto& s = installed();
    return s.engineSampleRate ? s.engineSampleRate() : 0;
}

int CoreServices::inputChannels() {
    auto& s = installed();
    return s.engineInputChannels ? s.engineInputChannels() : 0;
}

std::vector<PerformerCard> CoreServices::performersNamed(const QString& displayName) {
    auto& s = installed();
    return s.performers ? s.performers(displayName) : std::vector<PerformerCard>{};
}

std::optional<ReceiverStatus> CoreServices::receiverNamed(const QString& name) {
    auto& s = installed();
    // An empty name is answered here, so the installed lookup isn't asked for it.
    if (name.isEmpty() || !s.receiver) return std::nullopt;
    return s.receiver(name);
}

void CoreServices::markReceiverQuiet(const QString& name) {
    auto& s = installed();
    if (s.receiverWentQuiet) s.receiverWentQuiet(name);
}

const SceneGroups* CoreServices::snapshot(int64_t index) {
    auto& s = installed();
    // Null can also come from the installed function itself, so callers have to test the pointer
    // either way.
    return s.snapshotAt ? s.snapshotAt(index) : nullptr;
}

const SceneGroups* CoreServices::current() {
    auto& s = installed();
    return s.currentSnapshot ? s.currentSnapshot() : nullptr;
}

int64_t CoreServices::snapshotTotal() {
    auto& s = installed();
    return s.snapshotCount ? s.snapshotCount() : 0;
}

ClientSlots* CoreServices::slotDirectory() {
    auto& s = installed();
    return s.clientSlots ? s.clientSlots() : nullptr;
}

}  // namespace ks

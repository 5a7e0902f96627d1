// Show files (ksf2, an XML or binary property list): the reader, the check of
// the show's values for a few output devices, then every dictionary of the
// tree read as a strip model, a snapshot and a performer.
#include "FuzzSupport.h"

#include "app/ShowFile.h"
#include "core/ChannelStripModel.h"
#include "performers/Player.h"
#include "platform/PropertyList.h"
#include "snapshots/Snapshot.h"

#include <QSet>

#include <cstdlib>

namespace {

void readEveryDictionary(const ks::PlistValue& v, int depth, int& budget) {
    if (depth > 32 || budget <= 0) return;
    if (v.isDictionary()) {
        --budget;
        (void)ks::ChannelStripModel::fromDictionary(v);
        (void)ks::Snapshot::fromDictionary(v);
        (void)ks::Player::fromDictionary(v);
        for (const auto& [key, value] : v.entries()) readEveryDictionary(value, depth + 1, budget);
    } else {
        for (const ks::PlistValue& item : v.items()) readEveryDictionary(item, depth + 1, budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    auto value = ks::plist::parse(ks::fuzz::bytes(data, size));
    if (!value) return 0;
    if (value->isDictionary()) {
        for (int outputs : {0, 2, 7, 64}) {
            const ks::PlistValue show = ks::showfile::checked(*value, outputs);
            if (!show.isDictionary()) abort();
            // Strips within the limit have unique whole-number csIDs.
            const ks::PlistValue strips = show.value("chanList");
            if (strips.isArray() && strips.size() <= ks::showfile::kMaxStrips) {
                QSet<int64_t> ids;
                for (const ks::PlistValue& s : strips.items()) {
                    const ks::PlistValue id = s.value("csID");
                    if (!s.isDictionary() || !id.isInteger() || ids.contains(id.toInt())) abort();
                    ids.insert(id.toInt());
                }
            }
            const ks::PlistValue clients = show.value("clients");
            if (!clients.isNull() && (!clients.isArray() || clients.size() != ks::showfile::kClientEntries)) abort();
        }
    }
    int budget = 2000;
    readEveryDictionary(*value, 0, budget);
    return 0;
}

// Show files (ksf2, an XML or binary property list): the reader, then every
// dictionary of the tree read as a strip model, a snapshot and a performer.
#include "FuzzSupport.h"

#include "core/ChannelStripModel.h"
#include "performers/Player.h"
#include "platform/PropertyList.h"
#include "snapshots/Snapshot.h"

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
    int budget = 2000;
    readEveryDictionary(*value, 0, budget);
    return 0;
}

// Performer list files (.pla) as the performer list's Load takes them: the
// property list read, every dictionary appended as a performer, the list
// shown by display name, then saved as the list file again; the saved file
// loads back to the same performers.
#include "FuzzSupport.h"

#include "performers/PlayerManager.h"
#include "platform/PropertyList.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    ks::PlayerManager& pm = ks::PlayerManager::sharedInstance();
    pm.players().clear();

    const auto list = ks::plist::parse(ks::fuzz::bytes(data, size));
    if (!list || !list->isArray()) return 0;
    pm.updateFromArray(*list);
    QStringList shown;
    for (const auto& p : pm.players()) shown << p->displayName();

    const QByteArray saved = ks::plist::toXml(ks::PlayerManager::propertyArray());
    if (saved.isEmpty()) abort();
    const auto back = ks::plist::parse(saved);
    if (!back || !back->isArray()) abort();
    pm.players().clear();
    pm.updateFromArray(*back);
    QStringList reloaded;
    for (const auto& p : pm.players()) reloaded << p->displayName();
    if (reloaded != shown) abort();
    pm.players().clear();
    return 0;
}

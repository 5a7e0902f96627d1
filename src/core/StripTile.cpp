/*
 * Holds the two widget factories, so that the strip model can make widgets without depending on
 * their classes.
 */
#include "core/StripTile.h"

namespace ks {

namespace {
// A function-local static exists by its first use, so a factory can be installed even while other
// static objects are being initialised.
StripTile::Factory& tileFactory() {
    static StripTile::Factory f;
    return f;
}
DeskGroupButton::Factory& buttonFactory() {
    static DeskGroupButton::Factory f;
    return f;
}
}  // namespace

// Replaces any earlier factory; an empty one makes create() return null again.
void StripTile::setFactory(Factory f) { tileFactory() = std::move(f); }
StripTile* StripTile::create() { return tileFactory() ? tileFactory()() : nullptr; }

void DeskGroupButton::setFactory(Factory f) { buttonFactory() = std::move(f); }
DeskGroupButton* DeskGroupButton::create(const QString& name, const QColor& color, const QRectF& frame, int group,
                                         QWidget* parent) {
    return buttonFactory() ? buttonFactory()(name, color, frame, group, parent) : nullptr;
}

}  // namespace ks

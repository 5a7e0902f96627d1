/*
 * Registers the functions that build ChannelStrip and GroupButton widgets, so that callers of the
 * StripTile and DeskGroupButton factories need not know the concrete classes.
 */
#include "views/TileFactories.h"

#include "core/StripTile.h"
#include "views/ChannelStrip.h"
#include "views/GroupButton.h"

namespace ks {

void installTileFactories() {
    StripTile::setFactory([]() -> StripTile* { return new ChannelStrip(); });
    DeskGroupButton::setFactory([](const QString& name, const QColor& color, const QRectF& frame, int group,
                                   QWidget* parent) -> DeskGroupButton* {
        return new GroupButton(name, color, frame, group, parent);
    });
}

}  // namespace ks

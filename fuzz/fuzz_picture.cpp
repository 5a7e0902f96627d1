// Performer pictures as a tile shows them: the bounds on bytes and on the
// size a header claims come before any image reader decodes; what is
// decoded stays within them.
#include "FuzzSupport.h"

#include "core/ChannelStripController.h"

#include <QImage>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    const QImage picture = ks::ChannelStripController::tilePicture(ks::fuzz::bytes(data, size));
    if (picture.width() > ks::ChannelStripController::kMaxPictureSide ||
        picture.height() > ks::ChannelStripController::kMaxPictureSide)
        abort();
    return 0;
}

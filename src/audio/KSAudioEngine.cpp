#include "audio/KSAudioEngine.h"

namespace ks {

KSAudioEngine& KSAudioEngine::sharedInstance() {
    static KSAudioEngine e;
    return e;
}

}  // namespace ks

#pragma once
// The preferences file (".kpf"): one dictionary with the parts "general"
// (the settings), "chat" (the chat macros and chat switches) and "color"
// (the colour settings).

#include "platform/PlistValue.h"

namespace ks::preferences {

// The three parts as they are now.
PlistValue exported();
// Takes a read preferences file: each part present goes through its store's
// own checked import (only known keys of the right kind and range are
// taken). Anything but a dictionary changes nothing.
void import(const PlistValue& prefs);

}  // namespace ks::preferences

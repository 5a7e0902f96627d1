#pragma once
// What the receivers use of other parts of the program. The application
// fills these in at start-up; until then the receivers go without.

#include <QString>

#include <functional>
#include <optional>

namespace ks {

struct WirelessServices {
    struct StripRef {
        QString name;    // the strip's name
        int audioInput;  // 0-based input, -1 for none
    };
    // The first strip bound to a receiver name, if any.
    inline static std::function<std::optional<StripRef>(const QString& receiverName)> stripForReceiver;
};

}  // namespace ks

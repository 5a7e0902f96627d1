#pragma once
// The program's colour tables: a colour per chat participant, the colours of
// the eight groups (built-in or the user's), the link-group colours, and the
// user's curve colours, border colour and curve line width, which live in
// user-defaults entries of their own. Stored entries are read defensively: a
// short or malformed colour falls back to the built-in one.
// Main thread only.

#include "platform/CurrentInstance.h"
#include "platform/PlistValue.h"

#include <QColor>
#include <QMap>
#include <QString>

#include <array>
#include <optional>

namespace ks {

class ColorHelper {
public:
    using Rgb = std::array<double, 3>;  // red, green, blue, 0..1

    // Participant name -> chat colour index, in the order names were first seen.
    // Names come from outside (clients, OSC senders): the table keeps at most
    // kMaxChatColors names of at most kMaxTextFieldLength characters.
    QMap<QString, int> chatColors;
    static constexpr int kMaxChatColors = 256;
    // Curve colours, cached by updateColors().
    Rgb audioColor{0.5, 1.0, 0.5};
    Rgb rfColor{1.0, 0.5, 0.0};
    Rgb rfAColor{0.5, 0.5, 1.0};
    Rgb rfBColor{1.0, 0.5, 0.5};

    static ColorHelper& sharedInstance();

    // Reloads the cached curve colours and line width from the user defaults.
    void updateColors();

    static Rgb colorForAudio();
    static Rgb colorForRF();
    static Rgb colorForRFA();
    static Rgb colorForRFB();
    static float lineThickness();
    // Read from the user defaults at every call.
    static Rgb colorForChannelStripBorder();

    static QColor colorForArray(const Rgb& rgb);
    // "#RRGGBB"; anything else gives an invalid colour.
    static QColor colorFromHexString(const QString& hex);
    // Chat colour table, 0..8; an invalid colour for other indexes.
    static QColor colorForChatGroup(int index);
    // A participant keeps the colour it is first given for the whole run.
    // A name the table cannot take (full, or too long) gets colour 0 and is not recorded.
    static QColor colorForChatName(const QString& name);
    // Group 0 (no group) to 8: the user's group colour, else the built-in one.
    // Indexes outside 0..8 get the no-group colour.
    static QColor colorForGroup(int group);
    // Link group 0 (none) to 24, and beyond by the same rule.
    static QColor colorForLinkGroup(int linkGroup);

    // {"red", "green", "blue", "alpha"} as real numbers.
    static PlistValue dicForColor(const QColor& color);
    // The colour of such a dictionary; nullopt unless all four are numbers.
    static std::optional<QColor> colorFromDic(const PlistValue& dict);
    // [red, green, blue] of at least three numbers, clamped to 0..1; nullopt otherwise.
    static std::optional<Rgb> rgbFromArray(const PlistValue& array);

    // Stores [red, green, blue] under key (no cache refresh).
    static void saveColorForKey(const QString& key, const QColor& color);

    // The colour entries of the user defaults that exist, as stored.
    static PlistValue getColorSettings();
    // Writes imported colour entries into the user defaults. Only the colour
    // keys, in their stored forms, are taken (clamped to what the display
    // preferences allow); anything else is skipped with a log line.
    static void setColorSettings(const PlistValue& dict);

    static constexpr int kGroupCount = 9;  // 0 = no group, 1..8

private:
    float lineThickness_ = 1.0f;
};

}  // namespace ks

/*
 * Turns stored settings, built-in tables and group numbers or chat names into colours, and exports
 * and imports those settings. updateColors() copies the audio and RF colours and the line
 * thickness from the user defaults into the shared instance; their getters return these copies, so
 * a changed store shows there only after the next updateColors(). Border and group colours are
 * read from the store at each call. Chat names get their colours through a map in the shared
 * instance that grows as new names appear. Import checks each entry separately and stores it in a
 * uniform form.
 */
#include "core/ColorHelper.h"

#include "platform/BoundedText.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace ks {

namespace {

// Used for chat names and, from entry 1 up, as the default group colours.
const char* const kChatHex[ColorHelper::kGroupCount] = {"#FFFFFF", "#EEE54E", "#60A9F0", "#F68F1D", "#2DFF72",
                                                         "#F500AF", "#2BECF8", "#F5005E", "#F7F6F6"};
// Stands in for entry 0 of the table above in colorForGroup(), so no group is grey while chat
// colour 0 is white.
const char* const kNoGroupHex = "#767676";

// Link group 0 takes the text-field background (white); 1..8 the base colours.
const ColorHelper::Rgb kLinkBase[9] = {{1.0, 1.0, 1.0}, {0.6, 0.4, 0.2}, {1.0, 0.0, 0.0},
                                       {1.0, 0.5, 0.0}, {0.6, 0.6, 0.0}, {0.0, 1.0, 0.0},
                                       {0.0, 0.0, 1.0}, {0.5, 0.0, 0.5}, {0.7, 0.7, 0.7}};

const ColorHelper::Rgb kAudioDefault{0.5, 1.0, 0.5};
const ColorHelper::Rgb kRfDefault{1.0, 0.5, 0.0};
const ColorHelper::Rgb kRfADefault{0.5, 0.5, 1.0};
const ColorHelper::Rgb kRfBDefault{1.0, 0.5, 0.5};
const ColorHelper::Rgb kBorderDefault{0.5, 0.5, 0.5};

const char* const kGroupColorsKey = "groupColors";
const char* const kLineThicknessKey = "lineThickness";
const char* const kRgbKeys[] = {"colorForAudio", "colorForRF", "colorForRFA", "colorForRFB",
                                "colorForChannelStripBorder"};

// The line-thickness list of the display preferences offers 1 to 4 points.
constexpr double kLineThicknessMin = 1.0;
constexpr double kLineThicknessMax = 4.0;

// Must come before any clamping: std::clamp hands a NaN through unchanged.
bool isFiniteNumber(const PlistValue& v) {
    return (v.isInteger() || v.isReal()) && std::isfinite(v.toReal());
}

double unit(double x) { return std::clamp(x, 0.0, 1.0); }

// The fallback covers an absent key, a value that is not an array, fewer than three elements and
// an element that is not a finite number.
ColorHelper::Rgb storedRgb(const char* key, const ColorHelper::Rgb& fallback) {
    return ColorHelper::rgbFromArray(UserDefaults::standard().value(QString::fromLatin1(key))).value_or(fallback);
}

PlistValue rgbArray(const ColorHelper::Rgb& rgb) {
    return PlistValue::array({PlistValue::real(rgb[0]), PlistValue::real(rgb[1]), PlistValue::real(rgb[2])});
}

}  // namespace

ColorHelper& ColorHelper::sharedInstance() {
    return CurrentInstance<ColorHelper>::get("ColorHelper");
}

void ColorHelper::updateColors() {
    audioColor = storedRgb("colorForAudio", kAudioDefault);
    rfColor = storedRgb("colorForRF", kRfDefault);
    rfAColor = storedRgb("colorForRFA", kRfADefault);
    rfBColor = storedRgb("colorForRFB", kRfBDefault);
    const PlistValue t = UserDefaults::standard().value(QString::fromLatin1(kLineThicknessKey));
    // Anything but a finite number gives 1 point; the 1 to 4 limits are applied on import.
    lineThickness_ = isFiniteNumber(t) ? static_cast<float>(t.toReal()) : 1.0f;
}

ColorHelper::Rgb ColorHelper::colorForAudio() { return sharedInstance().audioColor; }
ColorHelper::Rgb ColorHelper::colorForRF() { return sharedInstance().rfColor; }
ColorHelper::Rgb ColorHelper::colorForRFA() { return sharedInstance().rfAColor; }
ColorHelper::Rgb ColorHelper::colorForRFB() { return sharedInstance().rfBColor; }
float ColorHelper::lineThickness() { return sharedInstance().lineThickness_; }

ColorHelper::Rgb ColorHelper::colorForChannelStripBorder() {
    return storedRgb("colorForChannelStripBorder", kBorderDefault);
}

QColor ColorHelper::colorForArray(const Rgb& rgb) {
    return QColor::fromRgbF(static_cast<float>(unit(rgb[0])), static_cast<float>(unit(rgb[1])),
                            static_cast<float>(unit(rgb[2])), 1.0f);
}

QColor ColorHelper::colorFromHexString(const QString& hex) {
    // Accepts exactly "#" and six digits; other input gives an invalid QColor.
    if (hex.size() != 7 || !hex.startsWith('#')) return {};
    bool ok = false;
    const uint v = QStringView(hex).mid(1).toUInt(&ok, 16);
    if (!ok) return {};
    // For "#F68F1D" the bytes are 246, 143 and 29, giving about 0.965, 0.561 and 0.114.
    return QColor::fromRgbF(((v >> 16) & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, (v & 0xFF) / 255.0f, 1.0f);
}

QColor ColorHelper::colorForChatGroup(int index) {
    // An index outside the table gives an invalid colour, unlike colorForGroup(), which falls back
    // to group 0.
    if (index < 0 || index >= kGroupCount) return {};
    return colorFromHexString(QString::fromLatin1(kChatHex[index]));
}

QColor ColorHelper::colorForChatName(const QString& name) {
    // No name at all has colour 0; the empty name is a name like any other.
    if (name.isNull()) return colorForChatGroup(0);
    ColorHelper& h = sharedInstance();
    auto it = h.chatColors.constFind(name);
    int index;
    if (it != h.chatColors.constEnd()) {
        // An index outside the colour table is shown as colour 0; the entry itself is not changed.
        index = (*it >= 0 && *it < kGroupCount) ? *it : 0;
    } else if (name.size() > kMaxTextFieldLength || h.chatColors.size() >= kMaxChatColors) {
        // The table goes out whole to the clients on each chat registration:
        // it must not grow with every name a sender makes up. Said once (the
        // chat transcript asks on every repaint).
        static bool told = false;
        if (!told) systemLog(QStringLiteral("Chat colour table full or name too long; such names are shown in colour 0"));
        told = true;
        index = 0;
    } else {
        // Taken from the size before the insert, so names receive 0 to 7 in order of arrival and
        // the ninth starts again at 0. A name keeps its colour while it stays in the map.
        index = static_cast<int>(h.chatColors.size()) & 7;
        h.chatColors.insert(name, index);
    }
    return colorForChatGroup(index);
}

QColor ColorHelper::colorForGroup(int group) {
    if (group < 0 || group >= kGroupCount) group = 0;
    const PlistValue stored = UserDefaults::standard().value(QString::fromLatin1(kGroupColorsKey));
    if (stored.isArray()) {
        // An entry that is not a complete colour falls through to the built-in one.
        if (auto c = colorFromDic(stored.at(group))) return *c;
    }
    return colorFromHexString(QString::fromLatin1(group == 0 ? kNoGroupHex : kChatHex[group]));
}

QColor ColorHelper::colorForLinkGroup(int linkGroup) {
    if (linkGroup < 0) linkGroup = 0;
    if (linkGroup <= 8) return colorForArray(kLinkBase[linkGroup]);
    // Groups above 8 reuse the eight base colours by their low three bits, leaving out white, and
    // bit 3 selects a version at 70 %. Group 9 gives entry 2, red, darkened to 0.7, 0, 0; group 17
    // gives the same entry at full strength.
    Rgb rgb = kLinkBase[1 + (linkGroup & 7)];
    if (linkGroup & 8) {
        for (double& c : rgb) c *= 0.7;
    }
    return colorForArray(rgb);
}

PlistValue ColorHelper::dicForColor(const QColor& color) {
    const QColor c = color.toRgb();
    return PlistValue::dictionary({{"red", PlistValue::real(c.redF())},
                                   {"green", PlistValue::real(c.greenF())},
                                   {"blue", PlistValue::real(c.blueF())},
                                   {"alpha", PlistValue::real(c.alphaF())}});
}

std::optional<QColor> ColorHelper::colorFromDic(const PlistValue& dict) {
    if (!dict.isDictionary()) return std::nullopt;
    float part[4];
    const char* const names[4] = {"red", "green", "blue", "alpha"};
    for (int i = 0; i < 4; ++i) {
        const PlistValue* v = dict.find(names[i]);
        // One missing or non-numeric part, alpha included, rejects the whole colour. Numbers
        // outside 0 to 1 are accepted and clamped.
        if (!v || !isFiniteNumber(*v)) return std::nullopt;
        part[i] = static_cast<float>(unit(v->toReal()));
    }
    return QColor::fromRgbF(part[0], part[1], part[2], part[3]);
}

std::optional<ColorHelper::Rgb> ColorHelper::rgbFromArray(const PlistValue& array) {
    // Elements after the third are ignored.
    if (!array.isArray() || array.size() < 3) return std::nullopt;
    Rgb rgb;
    for (int i = 0; i < 3; ++i) {
        if (!isFiniteNumber(array.at(i))) return std::nullopt;
        rgb[static_cast<size_t>(i)] = unit(array.at(i).toReal());
    }
    return rgb;
}

void ColorHelper::saveColorForKey(const QString& key, const QColor& color) {
    const QColor c = color.toRgb();
    // Alpha is dropped, because storedRgb() reads back three numbers.
    UserDefaults::standard().setValue(key, rgbArray({c.redF(), c.greenF(), c.blueF()}));
}

PlistValue ColorHelper::getColorSettings() {
    const UserDefaults& store = UserDefaults::standard();
    PlistValue out = PlistValue::dictionary();
    auto take = [&](const char* key) {
        PlistValue v = store.value(QString::fromLatin1(key));
        // A setting that was never stored is left out, so importing the result leaves that setting
        // alone at the other end. Values go out as stored, without a check.
        if (!v.isNull()) out.insert(key, v);
    };
    take(kGroupColorsKey);
    for (const char* key : kRgbKeys) take(key);
    take(kLineThicknessKey);
    return out;
}

// Entries take effect one by one: a bad one is logged and skipped without undoing the others, and
// keys absent from the dictionary keep their stored values.
void ColorHelper::setColorSettings(const PlistValue& dict) {
    if (!dict.isDictionary()) {
        systemLog("Settings import: the colour part is not a dictionary; nothing changed");
        return;
    }
    UserDefaults& store = UserDefaults::standard();
    auto skip = [](const QString& key, const char* why) {
        systemLog(QString("Settings import: colour entry %1 %2; skipped").arg(key, why));
    };
    for (const auto& [k, v] : dict.entries()) {
        if (!k.isString()) {
            systemLog("Settings import: colour entry with a non-text key skipped");
            continue;
        }
        const QString key = k.toString();
        if (std::any_of(std::begin(kRgbKeys), std::end(kRgbKeys), [&](const char* n) { return key == QLatin1String(n); })) {
            // Writes back the parsed numbers, not the input, so the store receives exactly three
            // values within 0 to 1.
            if (auto rgb = rgbFromArray(v))
                store.setValue(key, rgbArray(*rgb));
            else
                skip(key, "is not three numbers");
        } else if (key == QLatin1String(kLineThicknessKey)) {
            // Out-of-range numbers are clamped, not refused: 6 is stored as 4.
            if (isFiniteNumber(v))
                store.setValue(key, PlistValue::real(std::clamp(v.toReal(), kLineThicknessMin, kLineThicknessMax)));
            else
                skip(key, "is not a number");
        } else if (key == QLatin1String(kGroupColorsKey)) {
            if (!v.isArray() || v.size() == 0) {
                skip(key, "is not a list of colours");
                continue;
            }
            PlistValue::Array colors;
            bool ok = true;
            // Entries beyond kGroupCount are ignored, and the loop ends at the first bad one.
            for (int i = 0; i < std::min(v.size(), kGroupCount) && ok; ++i) {
                auto c = colorFromDic(v.at(i));
                ok = c.has_value();
                if (ok) colors.push_back(dicForColor(*c));
            }
            // The list is replaced whole or not at all, so one bad entry leaves the stored group
            // colours as they were.
            if (ok)
                store.setValue(key, PlistValue::array(std::move(colors)));
            else
                skip(key, "holds an entry that is not a colour");
        } else {
            skip(key, "is not a colour setting");
        }
    }
}

}  // namespace ks

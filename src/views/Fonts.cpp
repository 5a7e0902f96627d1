/*
 * Builds each font through one helper, which registers the family substitutions before it creates
 * the QFont, so callers need no set-up call.
 */
#include "views/Fonts.h"

#include <QStringList>

namespace ks::fonts {

namespace {
constexpr const char* kStandIn = "Roboto";
constexpr const char* kFallback = "DejaVu Sans";

QFont make(const char* family, qreal pixelSize, QFont::Weight weight) {
    install();
    QFont f{QString::fromLatin1(family)};
    // Qt rejects pixel sizes of 0 or less, so 0.3 becomes 1 here.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}
}  // namespace

void install() {
    // The static initialiser runs once, however many fonts are made; later calls only test it.
    static const bool done = [] {
        const QStringList standIns{QString::fromLatin1(kStandIn), QString::fromLatin1(kFallback)};
        QFont::insertSubstitutions(QStringLiteral("Nexa Bold"), standIns);
        QFont::insertSubstitutions(QStringLiteral("Nexa Light"), standIns);
        QFont::insertSubstitution(QStringLiteral("Roboto"), QString::fromLatin1(kFallback));
        return true;
    }();
    (void)done;
}

QFont nexaBold(qreal pixelSize) { return make("Nexa Bold", pixelSize, QFont::Bold); }
QFont nexaLight(qreal pixelSize) { return make("Nexa Light", pixelSize, QFont::Light); }
QFont roboto(qreal pixelSize) { return make("Roboto", pixelSize, QFont::Normal); }

}  // namespace ks::fonts

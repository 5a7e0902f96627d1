/*
 * Holds a performer record's conversions: to and from its stored dictionary, and from a picture of
 * any size to a small JPEG. Reading bounds the texts and the picture bytes but decodes nothing;
 * decoding waits until compressImageIfNeeded, which passes the bytes through decodeBounded. That
 * step then scales, flattens and encodes, and raises the version so that clients holding an older
 * copy can be told apart. Writing the dictionary also fills gaps in the record itself.
 */
#include "performers/Player.h"

#include "platform/BoundedText.h"
#include "platform/Log.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

namespace ks {

QString Player::displayName() const {
    if (!roleName_.isEmpty()) return QString("%1 as %2").arg(name_, roleName_);
    return name_;
}

namespace {

// An empty result means the writer failed, for instance because the format has no plugin; callers
// test for that. A negative quality leaves the writer's own default in place.
QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) return {};
    return bytes;
}

// Comments are the operator's notes, not a label: they get more room.
constexpr qsizetype kMaxCommentsLength = 64 * 1024;

// A picture from a record, refused when it claims more than kMaxImageSide on a side.
QImage decodeBounded(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is asked of the reader before decoding, so an oversized picture is turned away
    // before memory is spent on its pixels.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > Player::kMaxImageSide || size.height() > Player::kMaxImageSide)) {
        systemLog(QString("Performer picture of %1 x %2 not decoded").arg(size.width()).arg(size.height()));
        return {};
    }
    QImage image = reader.read();
    // Some formats give no size up front, so the decoded picture is measured again.
    if (image.width() > Player::kMaxImageSide || image.height() > Player::kMaxImageSide) return {};
    return image;
}

QString textOf(const PlistValue& dict, QStringView key) {
    const PlistValue* v = dict.find(key);
    return v && v->isString() ? v->toString() : QString();
}

}  // namespace

QByteArray Player::placeholderImage() {
    // Drawn and encoded once, on first use; later calls share the same bytes.
    static const QByteArray bytes = [] {
        // A framed silhouette on a dark ground; no text (no fonts without a display).
        QImage img(128, 128, QImage::Format_RGB32);
        img.fill(QColor(40, 40, 44));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(120, 120, 128), 3, Qt::DashLine));
        p.drawRoundedRect(QRectF(6, 6, 116, 116), 10, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 90, 98));
        p.drawEllipse(QPointF(64, 50), 20, 20);
        // Angles are in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse: the
        // shoulders.
        p.drawChord(QRectF(28, 74, 72, 60), 0, 180 * 16);
        p.end();
        QByteArray tiff = encode(img, "tiff");
        // TIFF support is an optional image plugin, PNG is built into Qt.
        return tiff.isEmpty() ? encode(img, "png") : tiff;
    }();
    return bytes;
}

PlistValue Player::propertyDic() {
    // A null text is swapped for an empty one, so each key goes out with a real string value.
    if (name_.isNull()) name_ = QStringLiteral("");
    if (roleName_.isNull()) roleName_ = QStringLiteral("");
    if (comments_.isNull()) comments_ = QStringLiteral("");
    if (image_.isEmpty()) image_ = placeholderImage();
    return PlistValue::dictionary({
        {"Name", PlistValue::string(name_)},
        {"RoleName", PlistValue::string(roleName_)},
        {"Image", PlistValue::data(image_)},
        {"Comments", PlistValue::string(comments_)},
        {"Version", PlistValue::integer(version_)},
        {"Compressed", PlistValue::boolean(compressed_)},
        {"Scaled", PlistValue::boolean(scaled_)},
    });
}

void Player::fillFromDictionary(const PlistValue& dict) {
    name_ = boundedTextField(textOf(dict, u"Name"), "Name");
    const PlistValue* img = dict.find(u"Image");
    image_ = img && img->isData() ? img->toData() : QByteArray();
    if (image_.size() > kMaxImageBytes) {
        systemLog(QString("Performer picture of %1 bytes dropped").arg(image_.size()));
        image_.clear();
    }
    comments_ = boundedTextField(textOf(dict, u"Comments"), "Comments", kMaxCommentsLength);
    roleName_ = boundedTextField(textOf(dict, u"RoleName"), "RoleName");
    // Without a version number the current one stays, which is 1 for a fresh Player, while the
    // other fields are reset. The clamp comes before the cast so that a huge stored number cannot
    // wrap.
    if (const PlistValue* v = dict.find(u"Version"); v && v->isNumber())
        version_ = static_cast<int32_t>(std::clamp<int64_t>(v->toInt(1), INT32_MIN, INT32_MAX));
    const PlistValue* c = dict.find(u"Compressed");
    compressed_ = c ? c->toBool(false) : false;
    const PlistValue* s = dict.find(u"Scaled");
    scaled_ = s ? s->toBool(false) : false;
}

Player Player::fromDictionary(const PlistValue& dict) {
    Player p;
    p.fillFromDictionary(dict);
    return p;
}

QImage Player::scaleImageIfNeeded(const QImage& image, const QSize& newSize) {
    if (image.isNull() || newSize.isEmpty()) {
        systemLog("Invalid Image");
        return image;
    }
    QImage out(newSize, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // Source mode copies the pixels with their alpha instead of blending them onto the transparent
    // ground.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(0, 0), newSize), image);
    p.end();
    return out;
}

void Player::compressImageIfNeeded() {
    if (compressed_ && scaled_) return;
    QImage picture = decodeBounded(image_);
    if (picture.isNull()) return;
    systemLog(QString("Orig size %1 bytes").arg(encode(picture, "tiff").size()));
    systemLog(QString("Orig width %1").arg(picture.width()));
    if (picture.width() < 10) return;
    if (picture.width() > 128) {
        const float ratio = static_cast<float>(picture.width()) / static_cast<float>(picture.height());
        // Keeps the proportions: 512 x 256 has ratio 2 and becomes 128 x 64. A strip of 8000 x 10
        // would give height 0, an empty size that scaleImageIfNeeded refuses, hence the minimum of
        // 1.
        const int height = std::max(1, static_cast<int>(128.0f / ratio));
        const QImage scaledPicture = scaleImageIfNeeded(picture, QSize(128, height));
        if (!scaledPicture.isNull()) {
            picture = scaledPicture;
            scaled_ = true;
        }
    }
    // JPEG has no alpha: flatten onto white first.
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, picture);
    p.end();
    // Quality 0 asks for the smallest file, at the cost of detail.
    const QByteArray jpeg = encode(flat, "jpeg", 0);
    if (jpeg.isEmpty()) {
        systemLog("JPEG encoding failed; picture kept");
        return;
    }
    systemLog(QString("Compressed size %1 bytes").arg(jpeg.size()));
    // Reached only with JPEG bytes in hand, so a failed encode leaves picture and version
    // unchanged. The higher version is what makes playerNeededForRemote answer true for clients
    // with the earlier picture.
    image_ = jpeg;
    compressed_ = true;
    version_ += 1;
    systemLog(QString("New width %1").arg(picture.width()));
}

}  // namespace ks

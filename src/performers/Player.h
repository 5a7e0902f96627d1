#pragma once
// A performer: name, role, comments and picture, with the version number that
// tells remote clients whether their copy is current. Strips and clients refer
// to a performer by its display name.

#include "platform/PlistValue.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>

namespace ks {

class Player {
public:
    // Pictures of outside origin: bytes beyond this are dropped when read,
    // and a picture larger than kMaxImageSide on a side is never decoded.
    static constexpr qsizetype kMaxImageBytes = qsizetype(16) << 20;
    static constexpr int kMaxImageSide = 8192;

    Player() = default;

    // "%1 as %2" (name, role) when the role is not empty, else the name.
    QString displayName() const;
    // The seven-key performer dictionary. Missing texts become empty texts and
    // a missing picture becomes the placeholder picture, in the record too.
    PlistValue propertyDic();
    // Fills the fields from a performer dictionary (version only when present).
    void fillFromDictionary(const PlistValue& dict);
    static Player fromDictionary(const PlistValue& dict);

    // Picture reduction: scale to 128 wide when wider, re-encode as JPEG,
    // version + 1. Nothing when already compressed and scaled, when the
    // picture cannot be decoded or when it is narrower than 10.
    void compressImageIfNeeded();
    // The image stretched to newSize; the image itself when it cannot be drawn.
    static QImage scaleImageIfNeeded(const QImage& image, const QSize& newSize);
    // TIFF bytes of the placeholder picture shown for a performer without one.
    static QByteArray placeholderImage();

    const QString& name() const { return name_; }
    void setName(const QString& v) { name_ = v; }
    const QString& roleName() const { return roleName_; }
    void setRoleName(const QString& v) { roleName_ = v; }
    const QString& comments() const { return comments_; }
    void setComments(const QString& v) { comments_ = v; }
    const QByteArray& image() const { return image_; }
    void setImage(const QByteArray& v) { image_ = v; }
    int32_t version() const { return version_; }
    void setVersion(int32_t v) { version_ = v; }
    bool compressed() const { return compressed_; }
    void setCompressed(bool v) { compressed_ = v; }
    bool scaled() const { return scaled_; }
    void setScaled(bool v) { scaled_ = v; }

private:
    QString name_;
    QString roleName_;
    QString comments_;
    QByteArray image_;
    int32_t version_ = 1;
    bool compressed_ = false;
    bool scaled_ = false;
};

}  // namespace ks

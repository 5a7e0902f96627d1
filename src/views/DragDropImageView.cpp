/*
 * Shows one picture in a widget that takes pictures by drag and drop and also lets its own be
 * dragged out. Input from a drop or a file path is size-checked, decoded and passed to
 * acceptPicture, which shrinks it, flattens it and stores it as JPEG bytes. The view then shows
 * the picture decoded from those bytes, so the screen matches what is stored. A highlight flag,
 * set when a usable drag enters and cleared when it leaves or drops, adds a frame to the painting.
 */
#include "views/DragDropImageView.h"

#include "performers/Player.h"
#include "platform/Log.h"

#include <QBuffer>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace ks {

namespace {

// An empty array means the writer failed; a negative quality leaves the format's default in place.
QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) return {};
    return bytes;
}

// Picture files larger than this are not read.
constexpr qint64 kMaxPictureFileBytes = 64 << 20;

}  // namespace

DragDropImageView::DragDropImageView(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
    setMinimumSize(64, 64);
}

QImage DragDropImageView::decodePicture(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size comes from the header, so an oversized picture is refused before its pixels are
    // decoded. Formats that can't report a size get past this and are caught by the check after
    // the read.
    if (size.isValid() && (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)) {
        systemLog(QStringLiteral("Picture too large: %1 x %2").arg(size.width()).arg(size.height()));
        return {};
    }
    QImage image = reader.read();
    if (image.width() > kMaxPictureSide || image.height() > kMaxPictureSide) return {};
    return image;
}

// Height that keeps the proportions at a width of 128: 400 x 200 has ratio 2 and gives 64. A very
// wide strip such as 2000 x 10 comes to 0 and is raised to 1. The width must not be zero.
int DragDropImageView::scaledHeight(const QSize& size) {
    const float ratio = float(size.width()) / float(std::max(1, size.height()));
    return std::clamp(int(128.0f / ratio), 1, kMaxPictureSide);
}

bool DragDropImageView::acceptPicture(const QImage& picture) {
    if (picture.isNull()) return false;
    // This TIFF encoding serves only the log line; its failure logs 0 bytes and stops nothing.
    systemLog(QStringLiteral("Orig size %1 bytes").arg(encode(picture, "tiff").size()));
    if (picture.width() < 10) return false;
    QImage p = picture;
    if (p.width() > 128) {
        const QImage scaled = Player::scaleImageIfNeeded(p, QSize(128, scaledHeight(p.size())));
        if (!scaled.isNull()) p = scaled;
    }
    // JPEG has no alpha: flatten onto white first.
    QImage flat(p.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, p);
    painter.end();
    // Quality 0 asks for the smallest file. Nothing is stored until this succeeds, so a failure
    // keeps the previous picture.
    const QByteArray jpeg = encode(flat, "jpeg", 0);
    if (jpeg.isEmpty()) return false;
    systemLog(QStringLiteral("Compressed size %1 bytes").arg(jpeg.size()));
    imageData_ = jpeg;
    setImage(QImage::fromData(jpeg));
    return true;
}

bool DragDropImageView::setWithURL(const QString& path) {
    QFile f(path);
    if (f.size() > kMaxPictureFileBytes || !f.open(QIODevice::ReadOnly)) return true;
    acceptPicture(decodePicture(f.readAll()));
    return true;
}

void DragDropImageView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void DragDropImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!image_.isNull()) {
        QSize s = image_.size().scaled(size(), Qt::KeepAspectRatio);
        s = s.expandedTo(QSize(1, 1));
        const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image_);
    }
    if (highlight_) {
        p.setPen(QPen(Qt::gray, 5));
        // The 5-pixel pen is centred on the rectangle's lines: in a 64-pixel width they lie at 2
        // and 61, covering 0–4 and 59–63, just inside the widget.
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}

QImage DragDropImageView::pictureFrom(const QMimeData* mime) {
    if (!mime) return {};
    // Image data wins over URLs, and when it is too large the URLs are not tried. Otherwise the
    // first local file that decodes is used.
    if (mime->hasImage()) {
        const QImage img = qvariant_cast<QImage>(mime->imageData());
        if (img.width() <= kMaxPictureSide && img.height() <= kMaxPictureSide) return img;
        return {};
    }
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        QFile f(url.toLocalFile());
        if (f.size() > kMaxPictureFileBytes || !f.open(QIODevice::ReadOnly)) continue;
        const QImage img = decodePicture(f.readAll());
        if (!img.isNull()) return img;
    }
    return {};
}

void DragDropImageView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* m = event->mimeData();
    const bool readable = editable_ && m && (m->hasImage() || m->hasUrls() || m->hasFormat(kPrivateDragType));
    if (readable && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        highlight_ = true;
        update();
    } else {
        event->ignore();
    }
}

void DragDropImageView::dragLeaveEvent(QDragLeaveEvent*) {
    highlight_ = false;
    update();
}

void DragDropImageView::dropEvent(QDropEvent* event) {
    // A drop brings no leave event, so the highlight is cleared here too.
    highlight_ = false;
    update();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // A drag that started here changes nothing.
    if (event->source() == this) return;
    const QMimeData* m = event->mimeData();
    const QImage picture = pictureFrom(m);
    if (picture.isNull() || !acceptPicture(picture)) return;
    const QList<QUrl> urls = m->urls();
    emit pictureDropped(urls.isEmpty() ? QStringLiteral("(no name)") : urls.first().toString());
}

void DragDropImageView::mousePressEvent(QMouseEvent* event) {
    if (image_.isNull() || event->button() != Qt::LeftButton) return;
    auto* mime = new QMimeData;
    mime->setImageData(image_);
    mime->setData(kPrivateDragType, QByteArray());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap::fromImage(image_.scaled(size().expandedTo(QSize(1, 1)), Qt::KeepAspectRatio)));
    // Blocks until the drag ends, so dropEvent may run on this same view meanwhile.
    drag->exec(Qt::CopyAction);
}

}  // namespace ks

#pragma once
// The performer picture: takes a picture dropped onto it or loaded from a
// file, scales it to at most 128 wide, keeps it as JPEG bytes for the
// performer record and can itself be dragged out as a picture.
// Main thread only.

#include <QByteArray>
#include <QImage>
#include <QWidget>

class QMimeData;

namespace ks {

class DragDropImageView : public QWidget {
    Q_OBJECT
public:
    // The drag type of drags that start in this view.
    static constexpr const char* kPrivateDragType = "application/x-kestrune-performer-picture";
    // Pictures larger than this on either side are not decoded at all.
    static constexpr int kMaxPictureSide = 8192;

    explicit DragDropImageView(QWidget* parent = nullptr);

    // Loads the picture file at the path and accepts it when it decodes.
    bool setWithURL(const QString& path);
    // Accepts a decoded picture: at least 10 wide, scaled to 128 wide when
    // wider (never to zero height), kept as JPEG bytes. False when refused.
    bool acceptPicture(const QImage& picture);

    QByteArray imageData() const { return imageData_; }
    void setImageData(const QByteArray& bytes) { imageData_ = bytes; }
    // What the view shows (set from imageData after each accepted picture, or
    // by the performer window).
    QImage image() const { return image_; }
    void setImage(const QImage& image);
    bool highlight() const { return highlight_; }
    void setEditable(bool on) { editable_ = on; }

    // A picture from bytes of outside origin: nothing when the bytes are not a
    // picture or it is larger than kMaxPictureSide on a side.
    static QImage decodePicture(const QByteArray& bytes);
    // The height of a picture scaled to width 128: at least 1.
    static int scaledHeight(const QSize& size);

signals:
    // A dropped picture was accepted; the text of its address, or "(no name)".
    void pictureDropped(const QString& source);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    static QImage pictureFrom(const QMimeData* mime);

    QByteArray imageData_;
    QImage image_;
    bool highlight_ = false;
    bool editable_ = true;
};

}  // namespace ks

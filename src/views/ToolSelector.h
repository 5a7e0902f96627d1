#pragma once
// Three-position picture switch for the strip-click tool: 0 solo, 1 performer,
// 2 performer and solo. The tool lives in the user settings; the picture
// follows every selectTool().

#include <QImage>
#include <QString>
#include <QWidget>

namespace ks {

class ToolSelector : public QWidget {
    Q_OBJECT
public:
    enum Tool { ToolSolo = 0, ToolPerformer = 1, ToolPerformerAndSolo = 2 };
    // Placed in a window's form: selects tool 0 at set-up. Made in code with a
    // frame: selects nothing.
    enum class Origin { Code, Form };

    explicit ToolSelector(QWidget* parent = nullptr, Origin origin = Origin::Form);
    ToolSelector(const QRect& frame, QWidget* parent);

    // Stores t in the settings whatever it is; 0..2 also change the picture.
    void selectTool(int t);
    bool isActive() const { return isActive_; }
    void setIsActive(bool active) { isActive_ = active; }
    // Name of the picture shown ("Tools_2_2.png"), empty before any.
    QString currentImageName() const { return imageName_; }

    static int toolAt(float x, float width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setUp();

    QImage images_[3];
    QImage shown_;
    QString imageName_;
    bool isActive_ = false;
};

}  // namespace ks

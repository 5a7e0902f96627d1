#pragma once
// The content of the main window: the header band over the tile area (a
// scroll area whose document view holds the two tile panels "A" and "B"),
// and the lock overlay laid over both while the screen is locked.
//
// The strip model puts its panels into documentView() and lays them out on
// relayoutRequested(columns); the main window controller drives the header
// through header() and the lock through lock().

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QTimer;

namespace ks {

class LockView;
class MainHeaderView;

class MainWindowView : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowView(QWidget* parent = nullptr);

    MainHeaderView* header() const { return header_; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    QWidget* documentView() const { return documentView_.data(); }
    LockView* lockView() const { return lockView_; }

    // Screen lock: on lays the overlay over the whole view, sets the setting
    // isLocked (the tiles ignore presses) and switches the header's four
    // buttons and the tool selector off; off undoes it. lockChanged() tells
    // the rest (snapshot picker, chat and performer windows).
    void lock(bool on);
    bool isLocked() const { return locked_; }

    // Relayout of the tile area: back to the top, the document view takes the
    // visible size, columns = width / 128 (at least 1), then relayoutRequested.
    void screenResize();
    int columns() const { return columns_; }

    // "Kestrune - %@" on the window this view is in.
    void updateWindowTitle(const QString& documentName);

signals:
    void relayoutRequested(int columns);
    void lockChanged(bool locked);
    // The visible part of the tile area moved.
    void scrolled();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    MainHeaderView* header_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QPointer<QWidget> documentView_;
    LockView* lockView_ = nullptr;
    QTimer* resizeTimer_ = nullptr;
    bool locked_ = false;
    bool screenWatched_ = false;
    int columns_ = 1;
};

}  // namespace ks

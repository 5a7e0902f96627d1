#pragma once
// The main window: a frame around the MainWindowView, at most 3000 x 2000,
// at least 256 high, without close and minimise buttons, its frame kept under
// "mainWindowAutoSave8". A close request from the window manager does not
// close it: it is passed on as quitRequested() (the program's own quit path).

#include <QMainWindow>

namespace ks {

class MainWindowView;
class UserDefaults;

class KestruneWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit KestruneWindow(QWidget* parent = nullptr);

    MainWindowView* view() const { return view_; }

    // The store the frame is kept in (the standard store by default).
    void setUserDefaults(UserDefaults* defaults) { defaults_ = defaults; }
    // Restores the frame (called on the first showing) / saves it.
    bool restoreFrame();
    void saveFrame();

    static constexpr const char* kAutosaveName = "mainWindowAutoSave8";

signals:
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    UserDefaults& defaults() const;

    MainWindowView* view_ = nullptr;
    UserDefaults* defaults_ = nullptr;
    bool frameRestored_ = false;
};

}  // namespace ks

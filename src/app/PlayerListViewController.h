#pragma once
// The performer list window: every performer by display name; add and edit
// (in the performer window's editor mode), remove, load and save performer
// list files (".pla"), reduce every picture in one go. Close stores the list
// in the user defaults ("players"). Main thread only.

#include <QPointer>
#include <QWidget>

class QPushButton;
class QTableWidget;

namespace ks {

class PlayerViewController;

class PlayerListViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kSelectFirstText = "Please select a player first.";
    static constexpr const char* kDeleteOldText = "Do you want to delete the old set of players first?";
    static constexpr const char* kCompressText =
        "This will replace your current player images with smaller ones and improves the performance of "
        "Kestrune. Please make sure you have saved your players first. This may take a while, but only "
        "needs to be done once.";
    static constexpr const char* kCompressedText = "Player images successfully compressed. Please reopen your showfile.";
    // List files larger than this are not read.
    static constexpr qint64 kMaxListFileBytes = qint64(256) << 20;

    explicit PlayerListViewController(QWidget* parent = nullptr);
    ~PlayerListViewController() override;

    // The performer window in editor mode for performer p (-1: a new one).
    PlayerViewController* showPlayer(int p);
    void addClicked() { showPlayer(-1); }
    void editClicked();
    void removeClicked();
    void loadClicked();
    void saveAsClicked();
    void compress();
    void closeClicked();
    void reload();

    QTableWidget* tableView() const { return tableView_; }
    PlayerViewController* playerWindow() const { return playerWindow_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTableWidget* tableView_ = nullptr;
    QPointer<PlayerViewController> playerWindow_;
};

}  // namespace ks

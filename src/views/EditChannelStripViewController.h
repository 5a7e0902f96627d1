#pragma once
// The single-strip editor: the settings of one strip of the main list in a
// table of one row, with the columns of the setup table's main layout. Every
// edit goes into the strip's record at once; Save brings the engine, the
// histories and the clients up to date. Esc and the window's close button end
// the same way as Save. The editor holds its strip record and looks it up in
// the main list when it acts; when the list is replaced or the strip removed,
// the editor closes (there is nothing left to save).
//
// Save stops the engine only when the strip's input really changed (the
// input map is rebuilt with the engine stopped); histories are allocated and
// released while it runs, which the strip records make safe (the storage is
// handed back only after the audio threads have let go of it).
//
// Main thread only.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "core/ChannelStripController.h"

class QComboBox;
class QTableWidget;

namespace ks {

class EditChannelStripViewController : public QWidget {
    Q_OBJECT
public:
    explicit EditChannelStripViewController(QWidget* parent = nullptr);
    ~EditChannelStripViewController() override;

    void setCs(const std::shared_ptr<ChannelStripController>& cs);
    // The edited strip while it is in the main list, else null.
    ChannelStripController* cs() const;
    bool audioChanged() const { return audioChanged_; }
    QTableWidget* tableView() const { return table_; }
    bool wirelessItemEnabled(const QString& title) const;

    // ---- column actions ----
    void inputEdited(int item);
    void wirelessEdited(const QString& title);
    void playerEdited(int clickedRow, int item);
    void panelChanged(int item);
    void linkEdited(int item);
    // "channelEnabled", "scp", "rf", "autoSolo", "audioHistory"
    void flagEdited(const QString& column);
    // End of editing "name", "pan" or "gain".
    void textFieldCellDidChange(const QString& column, const QString& text);
    void saveAndClose();

signals:
    void saved();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Save's follow-up, once per showing.
    void applyEdits();
    void stripListChanged();
    void fillPlayers();
    void fitColumns();
    void fill();
    void updateWirelessMenu();

    std::weak_ptr<ChannelStripController> cs_;
    QTableWidget* table_ = nullptr;
    QComboBox* input_ = nullptr;
    QComboBox* wireless_ = nullptr;
    QComboBox* player_ = nullptr;
    QComboBox* panel_ = nullptr;
    QComboBox* link_ = nullptr;
    bool audioChanged_ = false;
    bool filling_ = false;
    bool finished_ = false;
};

}  // namespace ks

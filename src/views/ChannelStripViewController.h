#pragma once
// The strip setup table: one row per strip, one column per setting, for the
// main layout (the strip manager's own list) or one client slot's copies. Edits
// go into the strip records as they are made; adding and removing strips
// happens at once with the engine muted or stopped; inputs, receivers, order
// and output pairs reach the engine and the clients when the window is closed
// (its Close button, Esc or the window's close button all run the one close
// sequence). Rows are reordered by drag and drop under the type "MyDataType".
// When the strip list, the slots' copies or the performer list are replaced
// or lose items, the table reloads and drops its selection.
//
// Main thread only.

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "core/ChannelStripController.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QTableView;

namespace ks {

class StripTableModel;
class PopupDelegate;

class ChannelStripViewController : public QWidget {
    Q_OBJECT
public:
    // Column identifiers, in the table's order.
    static const QStringList& columnIdentifiers();
    static int columnIndex(const QString& identifier);

    explicit ChannelStripViewController(QWidget* parent = nullptr);
    ~ChannelStripViewController() override;

    // The list shown: the main list or the shown slot's copies (never a copy).
    ControllerList& controllers() const { return *controllers_; }
    int shownSegment() const { return segment_; }
    QTableView* tableView() const { return tableView_; }
    QString memoryText() const;
    QColor memoryColor() const;
    // The rows being dragged.
    const std::vector<int>& sourceIndex() const { return sourceIndex_; }
    bool isColumnHidden(const QString& identifier) const;

    // ---- rows and selection ----
    void selectRows(const std::vector<int>& rows);
    std::vector<int> selectedRows() const;
    // The row the input, receiver, link and text edits act on; -1 for none.
    int selectedRow() const;

    // ---- actions ----
    void segmentedChanged(int segment);
    void outputChanged(int item);
    void addClicked();
    void addMany();
    void removeClicked();
    void copyLayout();
    void setGains();  // the gain field's value on the selected rows
    void setGainFieldText(const QString& text);
    // A checkbox column ("channelEnabled", "scp", "rf", "autoSolo", "audioHistory") clicked on a
    // row.
    void checkboxClicked(const QString& column, int clickedRow);
    void inputEdited(int item);
    void wirelessEdited(const QString& title);
    void playerEdited(int clickedRow, int item);
    void panelChanged(const QString& title);
    void linkEdited(int item);
    // The end of editing a text cell ("name", "pan", "gain") of the selected row.
    void textFieldCellDidChange(const QString& column, const QString& text);
    void clientNameChanged(const QString& text);
    void clientNameEditingEnded();
    QString clientNameText() const;
    void updateMemoryLabel();
    void updateWirelessMenu();
    // Whether a receiver item is offered (not bound to a strip of the list).
    bool wirelessItemEnabled(const QString& title) const;
    QStringList wirelessItems() const { return wirelessItems_; }
    QStringList outputItems() const { return outputItems_; }

    // ---- applying (the close sequence and the drag) ----
    bool checkOutputs() const;
    // Closes the window through the close sequence; false (window stays)
    // when output pairs clash.
    bool closeClicked();
    // A drag of those rows starts: the mime data under "MyDataType".
    class QMimeData* writeRows(const std::vector<int>& rows);
    // The dragged rows dropped above row r; true when they moved.
    bool acceptDrop(int r);

    // ---- text rules ----
    static QString cutName(const QString& text);
    static int clampPan(int v) { return std::clamp(v, -100, 100); }
    static int clampGain(int v) { return std::clamp(v, -18, 28); }
    // Integer value of a text as the table reads it (leading number, else 0).
    static int intValue(const QString& text);

signals:
    // The close sequence ran; the window is gone.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Every way of closing ends here: the close sequence runs, or (clashing
    // output pairs) the window stays.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The close sequence; false when output pairs clash.
    bool applyEdits();
    // The shown list was replaced or lost strips: rows again, no selection.
    void stripListsChanged();
    void fillPlayerItems();
    void fitTextColumns();
    friend class StripTableModel;
    friend class PopupDelegate;
    void reload();
    void showMasterColumns();
    void showClientColumns();
    void updateClientNames();
    ChannelStripController* rowController(int row) const;
    bool mainLayoutShown() const { return segment_ == 0; }
    void applyToLinked(ChannelStripController& clicked, const QString& column);

    ControllerList* controllers_;
    int segment_ = 0;
    std::vector<int> sourceIndex_;
    QStringList wirelessItems_;
    QStringList outputItems_;
    QStringList playerItems_;
    StripTableModel* model_ = nullptr;
    QTableView* tableView_ = nullptr;
    QTabBar* segmentedControl_ = nullptr;
    QComboBox* outputControl_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* addMany_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* layoutButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QLineEdit* clientNameField_ = nullptr;
    QLabel* clientNameLabel_ = nullptr;
    QLineEdit* gainField_ = nullptr;
    QLabel* memoryLabel_ = nullptr;
    bool updatingControls_ = false;
};

}  // namespace ks

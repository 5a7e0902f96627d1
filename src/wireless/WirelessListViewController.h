#pragma once
// The receiver address-list editor: a table of the listed receivers
// (address, make, reachability) with Add, Remove, Load, Save As, Import and
// Close. It edits the manager's list in place; Close stores the list under
// "UserIPS" and runs a discovery pass. While the window shows, the listed
// addresses are pinged in turn, one every 0.1 s, to fill the reachability
// column.

#include "wireless/ReceiverAddressList.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QSet>
#include <QTableView>
#include <QTimer>

#include <functional>

class QPushButton;

namespace ks {

class WirelessManager;

// The table model over the address list.
class ReceiverListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColumnIP = 0, ColumnDeviceType = 1, ColumnPing = 2, ColumnCount = 3 };
    static QString columnIdentifier(int column);  // "IP", "DEVICE_TYPE", "PING"

    ReceiverListModel(ReceiverAddressList* list, const QSet<QString>* answered, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Shows the list again (row count and every cell).
    void reload();
    // Called with (row, text) when an address cell's editing ends.
    std::function<void(int, const QString&)> onAddressEdited;

private:
    ReceiverAddressList* list_;
    const QSet<QString>* answered_;
    int shownRows_ = 0;
};

// The editor's table: checks and normalises an edited address.
class IPListTableView : public QTableView {
    Q_OBJECT
public:
    explicit IPListTableView(QWidget* parent = nullptr);
    ReceiverAddressList* devices = nullptr;
    // Told about each accepted address.
    std::function<void(const QString&)> addressDelegate;
    // The end of an address edit in a row; returns whether it was accepted.
    bool addressEdited(int row, const QString& text);
};

class WirelessListViewController : public QDialog {
    Q_OBJECT
public:
    explicit WirelessListViewController(WirelessManager& manager, QWidget* parent = nullptr);
    ~WirelessListViewController() override;

    // File panels (tests replace them): return a path, or empty for Cancel.
    using FilePanel = std::function<QString(QWidget* parent, const QString& suffix)>;
    static void setOpenPanel(FilePanel panel);
    static void setSavePanel(FilePanel panel);

    // Actions.
    void addClicked();
    void removeClicked();
    void deviceTypeChanged(int row, int make);
    void loadClicked();
    void saveAsClicked();
    void importFromWWB();
    void closeClicked();
    void addressAdded(const QString& address);
    void pingResult(const QString& address, bool success);
    void pingNext();
    void reload();

    IPListTableView* tableView() const { return table_; }
    ReceiverListModel* model() const { return model_; }
    const QSet<QString>& pingsReceived() const { return answered_; }
    int pingCounter() const { return pingCounter_; }
    bool killing() const { return killing_; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void probe(const QString& address);
    void syncMakePopups();

    WirelessManager& manager_;
    IPListTableView* table_;
    ReceiverListModel* model_;
    QSet<QString> answered_;
    QTimer pingTimer_;
    int pingCounter_ = 0;
    bool killing_ = false;
};

}  // namespace ks

// The receiver address-list editor, offscreen: the table, the make popups,
// the reachability column, the buttons and Close.
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/ReceiverAddressList.h"
#include "wireless/WirelessListViewController.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ks::ReceiverAddressList;
using ks::ReceiverListModel;
using ks::WirelessListViewController;

namespace {

// Gives null when the row has no popup. The tests ask for it anew at each use and keep no pointer,
// since the table's widgets may change with the list.
QComboBox* popup(WirelessListViewController& w, int row) {
    return qobject_cast<QComboBox*>(
        w.tableView()->indexWidget(w.model()->index(row, ReceiverListModel::ColumnDeviceType)));
}

// The button is found by its object name. A failed ASSERT leaves only this helper, so the calling
// test goes on after it.
void click(WirelessListViewController& w, const char* name) {
    auto* b = w.findChild<QPushButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    b->click();
}

}  // namespace

TEST(ReceiverListEditor, EditsTheListAndShowsReachability) {
    kstest::WirelessEnvironment env;
    ks::WirelessManager& m = env.manager();
    // The number beside each address is the make and also the index in the popup. The two loopback
    // addresses can answer a ping; the third is from a range reserved for documentation, so no
    // answer is expected.
    m.deviceIPs() = {{"127.0.0.1", 0}, {"127.0.0.5", 8}, {"198.51.100.1", 3}};
    QTemporaryDir dir;

    WirelessListViewController w(m);
    w.show();
    EXPECT_FALSE(w.killing());
    ASSERT_EQ(w.model()->rowCount(), 3);
    EXPECT_EQ(ReceiverListModel::columnIdentifier(0), "IP");
    EXPECT_EQ(ReceiverListModel::columnIdentifier(1), "DEVICE_TYPE");
    EXPECT_EQ(ReceiverListModel::columnIdentifier(2), "PING");
    ASSERT_NE(popup(w, 1), nullptr);
    EXPECT_EQ(popup(w, 1)->count(), 17);
    EXPECT_EQ(popup(w, 1)->currentIndex(), 8);
    EXPECT_EQ(popup(w, 1)->currentText(), "Shure Axient Digital AD4D / AD4Q");

    // The rotating probe fills the reachability column.
    const bool icmp = kstest::waitUntil([&] { return w.pingsReceived().size() == 2; }, 5000);
    // Where pings cannot be sent, the wait ends after five seconds and these checks are skipped.
    // The probe counter is checked in either case.
    if (icmp) {
        EXPECT_EQ(w.model()->index(0, 2).data().toString(), "OK");
        EXPECT_EQ(w.model()->index(1, 2).data().toString(), "OK");
        EXPECT_EQ(w.model()->index(2, 2).data().toString(), "");
    }
    EXPECT_TRUE(kstest::waitUntil([&] { return w.pingCounter() > 3; }));  // one probe per 0.1 s

    // Add: the last address plus one, same make.
    click(w, "addButton");
    ASSERT_EQ(m.deviceIPs().size(), 4);
    EXPECT_EQ(m.deviceIPs()[3], (ks::ReceiverAddress{"198.51.100.2", 3}));
    EXPECT_EQ(w.model()->rowCount(), 4);
    ASSERT_NE(popup(w, 3), nullptr);
    EXPECT_EQ(popup(w, 3)->currentIndex(), 3);

    // Address edits are checked and normalised; the make stays.
    EXPECT_TRUE(w.model()->setData(w.model()->index(1, 0), "010.001.002.003", Qt::EditRole));
    // Leading zeros are dropped and the parts read as decimal, so 010 becomes 10 and not the octal
    // 8. The three-part address that follows is refused and leaves this entry as it is.
    EXPECT_EQ(m.deviceIPs()[1], (ks::ReceiverAddress{"10.1.2.3", 8}));
    w.model()->setData(w.model()->index(1, 0), "10.1.2", Qt::EditRole);
    EXPECT_EQ(m.deviceIPs()[1].address, "10.1.2.3");
    EXPECT_EQ(env.log.count("Wrong format!!"), 1);
    EXPECT_EQ(env.log.count("Editing IP  to 010.001.002.003 at row 1"), 1);

    // The make popup replaces the entry's make.
    popup(w, 0)->setCurrentIndex(3);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(), so
    // the test emits it itself.
    emit popup(w, 0)->activated(3);
    EXPECT_EQ(m.deviceIPs()[0], (ks::ReceiverAddress{"127.0.0.1", 3}));
    // The list has four entries, so there is no row 9: the call is logged and changes nothing.
    w.deviceTypeChanged(9, 1);
    EXPECT_EQ(env.log.count("Not enough devices"), 1);

    kstest::spin(300);
    w.reload();
    QCoreApplication::processEvents();
    const QString shot = kstest::outputDir("wireless") + "/receiver_list_editor.png";
    ASSERT_TRUE(w.grab().save(shot));

    // Remove the selected rows.
    w.tableView()->selectRow(3);
    click(w, "removeButton");
    ASSERT_EQ(m.deviceIPs().size(), 3);
    EXPECT_EQ(w.model()->rowCount(), 3);

    // Save As, Load and Import through the file panels.
    const QString kip = dir.filePath("saved.kip");
    // These functions stand in for the file dialogs, which would otherwise wait for a user.
    WirelessListViewController::setSavePanel([&](QWidget*, const QString& suffix) {
        EXPECT_EQ(suffix, "kip");
        return kip;
    });
    click(w, "saveButton");
    const ReceiverAddressList saved = m.deviceIPs();
    // With the list emptied, the entries compared after loading can only come from the file.
    m.deviceIPs().clear();
    w.reload();
    WirelessListViewController::setOpenPanel([&](QWidget*, const QString&) { return kip; });
    click(w, "loadButton");
    EXPECT_EQ(m.deviceIPs(), saved);
    EXPECT_EQ(w.model()->rowCount(), 3);

    const QString csv = dir.filePath("inventory.csv");
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\"Model\",\"IP Address\"\n\"UR4D+\",\"10.0.0.9\"\n");
    f.close();
    WirelessListViewController::setOpenPanel([&](QWidget*, const QString& suffix) {
        EXPECT_EQ(suffix, "csv");
        return csv;
    });
    // Import adds to the list where Load replaced it: three entries become four, and the model
    // text UR4D+ turns into make 2.
    click(w, "importButton");
    ASSERT_EQ(m.deviceIPs().size(), 4);
    EXPECT_EQ(m.deviceIPs()[3], (ks::ReceiverAddress{"10.0.0.9", 2}));
    ASSERT_NE(popup(w, 3), nullptr);
    EXPECT_EQ(popup(w, 3)->currentIndex(), 2);
    // The functions are static and hold references to local variables of this test, so they must
    // not outlive it.
    WirelessListViewController::setOpenPanel({});
    WirelessListViewController::setSavePanel({});

    // Close stores the list, runs a discovery pass and stops the probing.
    click(w, "closeButton");
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.killing());
    EXPECT_EQ(ks::addresslist::fromPlist(ks::UserDefaults::standard().value("UserIPS")).value_or(ReceiverAddressList{}),
              m.deviceIPs());
    EXPECT_EQ(env.log.count("Searching sennheiser G3 from 127.0.0.1"), 1);
    // At one probe per 0.1 s, 300 ms would be enough for about three more, so an unchanged counter
    // shows that the probing has stopped.
    const int counter = w.pingCounter();
    kstest::spin(300);
    EXPECT_EQ(w.pingCounter(), counter);
    // The stored list would otherwise be found by later tests that read the same defaults.
    ks::UserDefaults::standard().remove("UserIPS");
}

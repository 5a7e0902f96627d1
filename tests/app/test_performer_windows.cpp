// The performer window (viewer and editor modes, playback labels, the save
// rule, export), the performer list window (.pla files, Compress, Remove) and
// the picture view, driven offscreen with scripted alerts and panels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <cstring>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QUrl>

#include "app/Alerts.h"
#include "app/PlayerListViewController.h"
#include "app/PlayerViewController.h"
#include "app/ViewController.h"
#include "performers/PlayerManager.h"
#include "platform/LongAudioRingBuffer.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/StripModelFixture.h"
#include "support/TestSupport.h"
#include "views/DragDropImageView.h"
#include "views/SingleEAGLView.h"

using namespace ks;

namespace {

// Shared base for the window tests. Performers and playback state live in process-wide singletons,
// so what one test leaves there can be seen by the next; the tests count on starting with an empty
// performer list.
class PerformerWindows : public kstest::StripModelTest {
protected:
    void TearDown() override {
        // Delay 0 means live and -1 means no strip is being played. Both are reset here because
        // the playback manager outlives the fixture.
        PlaybackManager::sharedInstance().setDelayInSamples(0);
        PlaybackManager::sharedInstance().setPlayedCSID(-1);
        StripModelTest::TearDown();
    }
    // Returns the live list by reference, so a test that swaps, counts or indexes sees at once
    // what a window has changed.
    static std::vector<std::shared_ptr<Player>>& players() { return PlayerManager::sharedInstance().players(); }
    // Appends straight to the shared list, bypassing the windows and their save rule. The order of
    // the calls therefore fixes the indexes that the tests use later.
    static std::shared_ptr<Player> add(const QString& name, const QString& role, int version = 1) {
        auto p = std::make_shared<Player>();
        p->setName(name);
        p->setRoleName(role);
        p->setVersion(version);
        players().push_back(p);
        return p;
    }
    // Gives encoded PNG bytes rather than a QImage, because performers store their picture as file
    // data. Tests decode it again to read its size.
    static QByteArray png(int w, int h, QColor c = Qt::darkCyan) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(c);
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
        return bytes;
    }
    // Stands in for the user: texts shown are recorded, and answers are queued in pathAnswers and
    // buttonAnswers. An answer has to be queued before the call that opens the panel or alert.
    RecordingAlerts alerts;
};

}  // namespace

TEST(PerformerWindowText, PlaybackAndTimeLabels) {
    // Delays are in samples at 48000 per second, and part seconds are dropped. 14395904 / 48000 is
    // about 299.9 s, which must read 4 MIN 59 and not 5 MIN 0.
    const std::pair<int32_t, QString> playback[] = {
        {2880000, "PLAYING BACK 1 MIN 0 SECS AGO"},
        {480000, "PLAYING BACK 10 SECS AGO"},
        {14395904, "PLAYING BACK 4 MIN 59 SECS AGO"},
    };
    for (const auto& [delay, text] : playback) EXPECT_EQ(PlayerViewController::playbackText(delay, 48000), text);
    // Zoom 2 scrolled fully left, then fully right.
    EXPECT_EQ(PlayerViewController::timeLabels(0, 600, 1200, 3000),
              QStringList({"5 m 0 s ago", "3 m 45 s ago", "2 m 30 s ago"}));
    EXPECT_EQ(PlayerViewController::timeLabels(600, 600, 1200, 3000).value(2), "Now");
}

TEST_F(PerformerWindows, SaveRuleAlertsAndAddsOrEdits) {
    add("Ann", "Juliet");
    int updated = 0;
    const void* updatedObject = nullptr;
    // The handler captures locals by reference, so it is removed at the end of the test, before
    // they go out of scope.
    const auto id = NotificationCenter::defaultCenter().addObserver("playerUpdated", [&](const Notification& n) {
        ++updated;
        updatedObject = n.object;
    });

    auto* w = new PlayerViewController;
    // Index -1 puts the editor into adding mode; an index into the list, as used further down,
    // edits that performer in place.
    w->setPlayerIndex(-1);
    w->show();
    w->okClicked();  // empty name
    EXPECT_EQ(alerts.lastText(), "Real name can't be empty");
    EXPECT_TRUE(w->isVisible());
    w->nameField()->setText("Ann");
    w->roleField()->setText("Juliet");
    w->okClicked();
    EXPECT_EQ(alerts.lastText(), "You already have Ann as Juliet. Either real name or role name must be different");
    // A refused save must leave no trace: the list keeps its one entry, no notification goes out,
    // and the same window stays usable for the next attempt.
    EXPECT_EQ(players().size(), 1u);
    EXPECT_EQ(updated, 0);
    w->roleField()->setText("Romeo");
    w->commentsView()->setPlainText("line one\nline two");
    w->imageView()->acceptPicture(QImage::fromData(png(256, 128)));
    w->grab().save(kstest::outputDir("performers") + "/performer_window_editor.png");
    // An accepted save closes the window and deletes it, which is why it was made with new.
    // Deletion needs the event loop, so the test waits for this guarded pointer to become null and
    // does not touch w afterwards.
    QPointer<PlayerViewController> guard(w);
    w->okClicked();
    ASSERT_TRUE(kstest::waitUntil([&] { return guard.isNull(); }));
    ASSERT_EQ(players().size(), 2u);
    EXPECT_EQ(players()[1]->displayName(), "Ann as Romeo");
    EXPECT_EQ(players()[1]->comments(), "line one\nline two");
    // The 256 x 128 picture was already reduced to 128 x 64 when the view accepted it, so the new
    // performer is stored as compressed.
    EXPECT_TRUE(players()[1]->compressed());
    EXPECT_FALSE(players()[1]->scaled());
    EXPECT_EQ(QImage::fromData(players()[1]->image()).size(), QSize(128, 64));
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(updatedObject, players()[1].get());

    // Editing an existing performer into another's name and role is accepted; version + 1.
    auto* e = new PlayerViewController;
    e->setPlayerIndex(0);
    e->show();
    EXPECT_EQ(e->nameField()->text(), "Ann");
    // This makes performer 0 the same "Ann as Romeo" as performer 1. The duplicate check that
    // refused an addition above does not stop an edit.
    e->roleField()->setText("Romeo");
    e->okClicked();
    EXPECT_EQ(players()[0]->version(), 2);
    EXPECT_EQ(updated, 2);
    EXPECT_EQ(updatedObject, players()[0].get());
    NotificationCenter::defaultCenter().removeObserver(id);
}

TEST_F(PerformerWindows, ViewerPlaysBackFromAClickExportsAndGoesLiveOnClose) {
    createStrips(2);
    strip(0).model().setName("Lead vocal left");
    // Inputs count from zero in the model and from one on screen, so 2 appears as "Input 3" in the
    // window title.
    strip(0).model().setAudioInput(2);
    add("Ann", "Juliet");
    // The strip refers to its performer by display name, so this text has to match name and role
    // as Player joins them.
    strip(0).model().setPlayerName("Ann as Juliet");
    strip(0).model().setAudioHistory(true);
    ASSERT_TRUE(strip(0).allocateAudioBuffer(2));
    auto history = strip(0).longBuffer();
    // The history buffer becomes ready some time after allocation, so the window is opened only
    // once it can be used.
    ASSERT_TRUE(kstest::waitUntil([&] { return history->isReady(); }));

    // Opened the way the main window's strip click opens it.
    ViewController vc;
    vc.editPlayer(PlayerManager::indexOfPlayerInChannelStripIndex(0), 0);
    PlayerViewController* w = vc.performerWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    EXPECT_TRUE(w->readOnly());
    EXPECT_EQ(w->windowTitle(), "Lead vocal left - Input 3");
    EXPECT_EQ(w->nameField()->text(), "Ann");
    EXPECT_TRUE(w->nameField()->isReadOnly());
    EXPECT_FALSE(w->exportButton()->isHidden());
    EXPECT_FALSE(w->backToLiveButton()->isEnabled());
    EXPECT_EQ(PlaybackManager::sharedInstance().playedCSID(), strip(0).csID());
    ASSERT_TRUE(kstest::waitUntil([&] { return w->rightLabel()->text() == "Now"; }));

    // Zoom 4: the chart is four views wide; scrolled away from its newest end
    // the follow button comes on, and takes the chart back there.
    w->zoomSlider()->setValue(400);
    EXPECT_NEAR(w->scrollView()->ekg()->width(), 4 * w->scrollView()->viewport()->width(), 4);
    w->scrollView()->horizontalScrollBar()->setValue(0);
    EXPECT_TRUE(w->followButton()->isEnabled());
    w->followButton()->click();
    EXPECT_FALSE(w->followButton()->isEnabled());
    EXPECT_EQ(UserDefaults::standard().realValue("horizontalZoom"), 4.0);
    // Back to zoom 1, so that the whole history fits the view and a position on the chart maps to
    // the full time span in the click below.
    w->zoomSlider()->setValue(100);

    // The main window's tick writes the receiver line into it.
    vc.updateWarnings();
    EXPECT_EQ(w->battery()->text(), "No wireless receiver assigned");

    // A click at 3/4 of the chart plays 3 604 480 samples back (75 s).
    SingleEAGLView* chart = w->scrollView()->ekg();
    w->scrollView()->updateScrollContent(1.0f);
    // The newest audio is at the right edge, so 3/4 across is a quarter of the history back:
    // 14417920 samples in all, about 300 s, gives 3604480. The tolerance of 4096 samples allows
    // for rounding to a chart position.
    const QPointF at(chart->width() * 0.75, chart->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, chart->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(chart, &press);
    // The delay is read back, not assumed, because the label must match the exact value the click
    // produced. sendEvent delivers synchronously, so it is already set.
    const int32_t delay = PlaybackManager::sharedInstance().delayInSamples();
    EXPECT_NEAR(delay, 3604480, 4096);
    EXPECT_EQ(w->battery()->text(), PlayerViewController::playbackText(delay, 48000));
    EXPECT_TRUE(w->battery()->text().startsWith("PLAYING BACK 1 MIN 1"));
    EXPECT_TRUE(w->backToLiveButton()->isEnabled());
    // While playing back, the tick leaves the line alone.
    vc.updateWarnings();
    EXPECT_TRUE(w->battery()->text().startsWith("PLAYING BACK"));
    w->grab().save(kstest::outputDir("performers") + "/performer_window_viewer.png");

    // Export through the window's button and the save panel.
    const QString path = kstest::outputDir("performers") + "/viewer_export.wav";
    // Leftovers of an earlier run would satisfy the checks below even if the export wrote nothing.
    QFile::remove(path);
    QFile::remove(path + ".jpg");
    alerts.pathAnswers << path;
    w->exportButton()->click();
    // A 44-byte WAV header followed by two bytes for each sample of the history. The picture goes
    // beside it, under the same path with .jpg added.
    EXPECT_EQ(QFileInfo(path).size(), 44 + 2 * history->length());
    EXPECT_FALSE(QImage(path + ".jpg").isNull());

    w->backToLiveClicked();
    EXPECT_EQ(PlaybackManager::sharedInstance().delayInSamples(), 0);
    EXPECT_FALSE(w->backToLiveButton()->isEnabled());

    // Another strip (no history, no performer): retargeted in place.
    vc.editPlayer(-1, 1);
    EXPECT_EQ(vc.performerWindow(), w);
    EXPECT_EQ(w->channelIndex(), 1);
    EXPECT_TRUE(w->exportButton()->isHidden());
    EXPECT_FALSE(w->showHideButton()->isEnabled());
    EXPECT_FALSE(chart->audioHistoryAvailable());

    // The strips were edited: the window follows its strip to its new place.
    std::swap(mainList()[0], mainList()[1]);
    NotificationCenter::defaultCenter().post("ChannelStripsEdited");
    EXPECT_EQ(w->channelIndex(), 0);
    std::swap(mainList()[0], mainList()[1]);
    vc.editPlayer(0, 0);
    // The earlier return to live left the delay at 0, so a new one is set to prove that closing
    // the window clears it.
    PlaybackManager::sharedInstance().setDelayInSamples(480000);
    w->close();
    ASSERT_TRUE(kstest::waitUntil([&] { return vc.performerWindow() == nullptr; }));
    EXPECT_EQ(PlaybackManager::sharedInstance().delayInSamples(), 0);
    EXPECT_EQ(PlaybackManager::sharedInstance().playedCSID(), -1);
    vc.updateWarnings();  // no window: nothing to write into
}

TEST_F(PerformerWindows, ListFileRoundTripLoadsAndHostileFiles) {
    add("Ann", "Juliet", 3);
    add("Bob", "", 1)->setImage(png(40, 40));
    add("Cy", "Tybalt", 7)->setCompressed(true);
    PlayerListViewController list;
    list.show();
    EXPECT_EQ(list.tableView()->rowCount(), 3);
    EXPECT_EQ(list.tableView()->item(0, 0)->text(), "Ann as Juliet");

    const QString path = kstest::outputDir("performers") + "/cast.pla";
    QFile::remove(path);
    alerts.pathAnswers << path;
    list.saveAsClicked();
    ASSERT_TRUE(QFile::exists(path));
    // An independent reader sees the documented types.
    QProcess py;
    // Reads the file with Python's own plist parser, so an error shared by the app's writer and
    // reader cannot hide. A missing key raises an exception and leaves the output empty;
    // performers without a picture must still carry an Image of data type.
    py.start("python3", {"-c",
                         "import plistlib,sys;a=plistlib.load(open(sys.argv[1],'rb'));"
                         "print(len(a), all(isinstance(d['Image'], bytes) and isinstance(d['Version'], int) "
                         "and isinstance(d['Compressed'], bool) and isinstance(d['Name'], str) for d in a))",
                         path});
    ASSERT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), "3 True");

    // "Yes, delete": exactly the file's performers, same versions and flags.
    alerts.pathAnswers << path;
    // Buttons are answered by position: 0 is "Yes, delete" and 1 is "No".
    alerts.buttonAnswers << 0;
    list.loadClicked();
    EXPECT_TRUE(alerts.texts().contains("Do you want to delete the old set of players first?"));
    ASSERT_EQ(players().size(), 3u);
    EXPECT_EQ(players()[0]->version(), 3);
    EXPECT_EQ(players()[2]->version(), 7);
    EXPECT_TRUE(players()[2]->compressed());
    // "No": appended, duplicates included.
    alerts.pathAnswers << path;
    alerts.buttonAnswers << 1;
    list.loadClicked();
    EXPECT_EQ(players().size(), 6u);
    EXPECT_EQ(list.tableView()->rowCount(), 6);

    // Remove three selected rows in one step.
    list.tableView()->clearSelection();
    // The rows are added to the selection one by one. They refer to the list before removal: from
    // Ann, Bob, Cy, Ann, Bob, Cy, taking 0, 2 and 4 leaves Bob, Ann, Cy. Removing upwards without
    // allowing for the shift would hit other performers.
    for (int r : {0, 2, 4})
        list.tableView()->selectionModel()->select(list.tableView()->model()->index(r, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list.removeClicked();
    ASSERT_EQ(players().size(), 3u);
    EXPECT_EQ(players()[0]->displayName(), "Bob");
    list.grab().save(kstest::outputDir("performers") + "/performer_list_window.png");

    // A hostile file: wrong types, a picture claiming 60000 x 60000, a
    // non-dictionary entry. Only type-checked fields are taken.
    QImage huge(1, 1, QImage::Format_RGB32);
    QByteArray bmp;  // BMP header claiming a huge size
    {
        QBuffer b(&bmp);
        b.open(QIODevice::WriteOnly);
        huge.save(&b, "BMP");
        const int32_t big = 60000;
        // Width and height are 32-bit fields at offsets 18 and 22 of a BMP file. Only the header
        // is changed; the data still holds a single pixel.
        std::memcpy(bmp.data() + 18, &big, 4);
        std::memcpy(bmp.data() + 22, &big, 4);
    }
    const QString bad = kstest::outputDir("performers") + "/hostile.pla";
    plist::writeFile(bad, PlistValue::array({
                              PlistValue::dictionary({{"Name", PlistValue::integer(5)},
                                                      {"RoleName", PlistValue::data(QByteArray("x"))},
                                                      {"Version", PlistValue("seven")},
                                                      {"Image", PlistValue::data(bmp)}}),
                              PlistValue("not a performer"),
                          }));
    alerts.pathAnswers << bad;
    alerts.buttonAnswers << 0;
    list.loadClicked();
    // The dictionary still becomes a performer, with defaults (empty name, version 1) where a type
    // did not match, while the string entry is skipped.
    ASSERT_EQ(players().size(), 1u);
    EXPECT_EQ(players()[0]->name(), "");
    EXPECT_EQ(players()[0]->version(), 1);
    players()[0]->compressImageIfNeeded();  // the huge picture is never decoded
    EXPECT_FALSE(players()[0]->compressed());

    // Not an array with "Yes, delete": an empty list.
    const QString notArray = kstest::outputDir("performers") + "/dict.pla";
    plist::writeFile(notArray, PlistValue::dictionary({{"a", PlistValue("b")}}));
    alerts.pathAnswers << notArray;
    alerts.buttonAnswers << 0;
    list.loadClicked();
    EXPECT_TRUE(players().empty());
    EXPECT_EQ(list.tableView()->rowCount(), 0);

    // Edit without a selection.
    list.editClicked();
    EXPECT_EQ(alerts.lastText(), "Please select a player first.");
}

TEST_F(PerformerWindows, CompressReducesEveryPictureAndCloseStoresTheList) {
    add("Ann", "Juliet")->setImage(png(1024, 512));
    // Scaled to a width of 128 the height would be 20 * 128 / 5000, about 0.5, and must come out
    // as 1.
    add("Bob", "")->setImage(png(5000, 20));  // very wide: never zero high
    auto* list = new PlayerListViewController;
    list->show();
    alerts.buttonAnswers << 1;  // Cancel
    list->compress();
    EXPECT_FALSE(players()[0]->compressed());
    alerts.buttonAnswers << 0;
    list->compress();
    EXPECT_EQ(alerts.lastText(), "Player images successfully compressed. Please reopen your showfile.");
    EXPECT_EQ(QImage::fromData(players()[0]->image()).size(), QSize(128, 64));
    EXPECT_EQ(QImage::fromData(players()[1]->image()).size(), QSize(128, 1));
    // Compressing counts as a change to the performer, so the version goes from 1 to 2.
    EXPECT_EQ(players()[0]->version(), 2);

    // Edit opens the performer window in editor mode on the selected row.
    list->tableView()->selectRow(1);
    list->editClicked();
    ASSERT_NE(list->playerWindow(), nullptr);
    EXPECT_FALSE(list->playerWindow()->readOnly());
    EXPECT_EQ(list->playerWindow()->nameField()->text(), "Bob");
    list->playerWindow()->close();

    list->closeClicked();
    // Closing the list window is what writes the performers to the user defaults, as an array with
    // one entry for each.
    const PlistValue stored = UserDefaults::standard().value("players");
    ASSERT_TRUE(stored.isArray());
    EXPECT_EQ(stored.items().size(), 2u);
}

TEST_F(PerformerWindows, PictureViewScalesDropsAndRefusesTinyPictures) {
    struct Case {
        QSize in;
        QSize out;  // empty: refused
    } cases[] = {
        {{1024, 512}, {128, 64}}, {{64, 64}, {64, 64}}, {{8, 8}, {}}, {{4000, 10}, {128, 1}}, {{20, 4000}, {20, 4000}},
    };
    for (const Case& c : cases) {
        DragDropImageView v;
        QImage img(c.in, QImage::Format_RGB32);
        img.fill(Qt::red);
        const bool accepted = v.acceptPicture(img);
        EXPECT_EQ(accepted, !c.out.isEmpty());
        // A refused picture leaves the fresh view without data, which decodes to a null image of
        // size 0 x 0. A default QSize is -1 x -1, so the empty entry in the table cannot be
        // compared directly.
        EXPECT_EQ(QImage::fromData(v.imageData()).size(), c.out.isEmpty() ? QImage().size() : c.out);
    }

    // A dropped picture file sets the window title to its address.
    PlayerViewController w;
    w.show();
    const QString file = kstest::outputDir("performers") + "/dropped.png";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png(300, 150));
    // Closed before the drop so that all bytes are on disk when the view reads the file.
    f.close();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    DragDropImageView* view = w.imageView();
    // The drag must enter before it drops: entering turns the highlight on, and the drop turns it
    // off again. Both events only point to the mime data, which has to outlive them.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(view->highlight());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    EXPECT_FALSE(view->highlight());
    EXPECT_EQ(w.windowTitle(), QUrl::fromLocalFile(file).toString());
    EXPECT_EQ(QImage::fromData(view->imageData()).size(), QSize(128, 64));
    // A picture file that is not a picture changes nothing.
    const QByteArray before = view->imageData();
    view->setWithURL(kstest::outputDir("performers") + "/cast.pla");
    EXPECT_EQ(view->imageData(), before);
}

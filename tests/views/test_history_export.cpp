// The strip history export: the suggested names, the sound file read back by
// python's wave module (length, rate, order, clipping) and its picture.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "platform/LongAudioRingBuffer.h"
#include "support/StripModelFixture.h"
#include "support/TestSupport.h"
#include "views/HistoryExport.h"
#include "views/SingleEAGLView.h"

using namespace ks;

namespace {

class HistoryExportTest : public kstest::StripModelTest {};

// What python's wave module reads from the file: the format, the first and
// last samples, the sample in the middle and how often a sample is lower
// than the one before it.
QJsonObject readBack(const QString& path) {
    const char* script = R"(
import sys, wave, array, json
w = wave.open(sys.argv[1], 'rb')
n = w.getnframes()
a = array.array('h', w.readframes(n))
if sys.byteorder == 'big': a.byteswap()
drops = sum(1 for x, y in zip(a, a[1:]) if y < x)
print(json.dumps({'frames': n, 'rate': w.getframerate(), 'width': w.getsampwidth(),
                  'channels': w.getnchannels(), 'first': a[0], 'last': a[-1],
                  'middle': a[n // 2], 'drops': drops, 'min': min(a), 'max': max(a)}))
)";
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    if (!p.waitForFinished(120000)) return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

}  // namespace

TEST(HistoryExportName, CutToThirtyCharactersWithoutPathSeparators) {
    const QDateTime when(QDate(2024, 3, 14), QTime(20, 5));
    struct Case {
        QString strip;
        int input;
        QString expected;
    } cases[] = {
        {"Lead vocal left", 2, "Lead vocal l(3)140324_2005.wav"},
        {"Bass", 11, "Bass(12)140324_2005.wav"},
        {"Keys", -1, "Keys(0)140324_2005.wav"},
        {"../../etc/x", 0, ".._.._etc_x(1)140324_2005.wav"},
        {"A/B\\C", 4, "A_B_C(5)140324_2005.wav"},
    };
    for (const Case& c : cases) {
        const QString name = history_export::suggestedFileName(c.strip, c.input, when);
        EXPECT_EQ(name, c.expected) << c.strip.toStdString();
        EXPECT_LE(name.size(), 30);
    }
    // The year is the week-based one: 30 December 2024 lies in the first week of 2025.
    EXPECT_EQ(history_export::suggestedFileName("X", 0, QDateTime(QDate(2024, 12, 30), QTime(9, 1))),
              "X(1)301225_0901.wav");
}

TEST_F(HistoryExportTest, WholeHistoryOldestFirstClippedWithThePictureBeside) {
    createStrips(1);
    auto history = std::make_shared<LongAudioRingBuffer>();
    ASSERT_TRUE(history->allocateAudioBuffer(300, 48000));
    ASSERT_TRUE(kstest::waitUntil([&] { return history->isReady(); }));
    const int64_t L = history->length();
    ASSERT_EQ(L, 14401536);
    strip(0).setLongBuffer(history);
    strip(0).model().setName("Lead");

    // A ramp from -1.5 to +1.5 over more than the whole history: the ring
    // wraps, the oldest sample lies behind the write position, and both ends
    // go beyond full scale.
    const int64_t total = L + 10000;
    std::vector<float> block(4096);
    for (int64_t i = 0; i < total;) {
        const int n = int(std::min<int64_t>(4096, total - i));
        for (int k = 0; k < n; ++k) block[size_t(k)] = float(-1.5 + 3.0 * double(i + k) / double(total));
        ASSERT_TRUE(history->produce(block.data(), n, 1.0f));
        i += n;
    }

    SingleEAGLView chart;
    chart.resize(600, 120);
    chart.setChanIndex(0);
    const QString path = kstest::outputDir("performers") + "/" +
                         history_export::suggestedFileName("Lead", 0, QDateTime::currentDateTime());
    QFile::remove(path);
    ASSERT_TRUE(history_export::exportStripHistory(path, strip(0).csID(), &chart));
    EXPECT_TRUE(logged("Export to " + path));

    const QJsonObject r = readBack(path);
    ASSERT_FALSE(r.isEmpty());
    EXPECT_EQ(r["frames"].toInteger(), 14401536);
    EXPECT_EQ(r["rate"].toInt(), 48000);
    EXPECT_EQ(r["width"].toInt(), 2);
    EXPECT_EQ(r["channels"].toInt(), 1);
    EXPECT_EQ(r["drops"].toInt(), 0);  // oldest first: the ramp never falls
    EXPECT_EQ(r["first"].toInt(), -32768);
    EXPECT_EQ(r["last"].toInt(), 32767);  // clipped, not wrapped round
    EXPECT_NEAR(r["middle"].toInt(), 0, 40);
    EXPECT_EQ(QFileInfo(path).size(), 44 + 2 * 14401536);

    const QImage jpeg(path + ".jpg");
    ASSERT_FALSE(jpeg.isNull());
    EXPECT_EQ(jpeg.size(), QSize(600, 120));
}

TEST_F(HistoryExportTest, NothingWrittenWhenTheStripOrItsHistoryIsGone) {
    createStrips(1);
    const QString path = kstest::outputDir("performers") + "/gone.wav";
    QFile::remove(path);
    QFile::remove(path + ".jpg");
    SingleEAGLView chart;
    chart.resize(100, 50);
    // No history.
    EXPECT_FALSE(history_export::exportStripHistory(path, strip(0).csID(), &chart));
    // No strip of that id any more.
    EXPECT_FALSE(history_export::exportStripHistory(path, strip(0).csID() + 1000, &chart));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + ".jpg"));
}

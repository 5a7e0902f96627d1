/*
 * Turns a strip's stored audio into a WAV file and its chart into a JPEG, and proposes a name and
 * a folder for them. exportStripHistory() resolves the csID to a controller, copies the samples
 * out of its long buffer and hands the copy to writeWav(), then asks the chart for a fresh image.
 * Both writers go through QSaveFile, so an existing file at the path stays untouched until
 * commit(). exportFolder() and rememberExportFolder() share one key in the user defaults.
 */
#include "views/HistoryExport.h"

#include "core/ChannelStripController.h"
#include "core/ChannelStripManager.h"
#include "platform/LongAudioRingBuffer.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "views/SingleEAGLView.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSaveFile>

#include <sndfile.h>

namespace ks::history_export {

namespace {

// Two digits of the week-based year (ISO weeks), as the date pattern "YY" gives.
int weekYear(const QDate& d) {
    int year = d.year();
    // Overwrites the calendar year with the year the ISO week belongs to: 30 December 2024 lies in
    // week 1 of 2025 and gives 25.
    d.weekNumber(&year);
    return year % 100;
}

}  // namespace

QString suggestedFileName(const QString& stripName, int32_t audioInput, const QDateTime& now) {
    const QDate d = now.date();
    const QString date = QStringLiteral("%1%2%3_%4.wav")
                             .arg(d.day(), 2, 10, QLatin1Char('0'))
                             .arg(d.month(), 2, 10, QLatin1Char('0'))
                             .arg(weekYear(d), 2, 10, QLatin1Char('0'))
                             .arg(now.time().toString(QStringLiteral("HHmm")));
    // The input counts from 1 in the name, and a negative one shows as (0).
    const QString suffix = QStringLiteral("(%1)%2").arg(audioInput < 0 ? 0 : audioInput + 1).arg(date);
    QString name = stripName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    name.remove(QChar(0));
    // Only the strip name gives way, the suffix stays whole: for input 0, "(1)" plus 15 characters
    // of date and extension takes 18, which leaves 12 for the name.
    const int keep = 30 - int(suffix.size());
    if (name.size() > keep) name = name.left(keep < 0 ? 0 : keep);
    return name + suffix;
}

bool writeWav(const QString& path, const float* samples, int64_t frames, int sampleRate) {
    if (!samples || frames <= 0 || sampleRate <= 0) return false;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        systemLog(QStringLiteral("Export: can't create %1").arg(path));
        return false;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_FILE;
    // SF_FALSE leaves the descriptor with QSaveFile, so sf_close() doesn't close it and commit()
    // can still use it.
    SNDFILE* f = sf_open_fd(out.handle(), SFM_WRITE, &info, SF_FALSE);
    if (!f) {
        systemLog(QStringLiteral("Export: %1").arg(QString::fromUtf8(sf_strerror(nullptr))));
        out.cancelWriting();
        return false;
    }
    // Values beyond full scale are held at the limit instead of wrapping round.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t written = sf_writef_float(f, samples, frames);
    const bool ok = written == frames && sf_error(f) == SF_ERR_NO_ERROR;
    // Closing completes the WAV header, so it has to come before commit(); the error state is read
    // above because the handle is gone afterwards.
    sf_close(f);
    if (!ok) {
        systemLog(QStringLiteral("Export: writing %1 failed").arg(path));
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool saveAsJpegWithName(const QString& path, const QImage& image) {
    if (image.isNull()) return false;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (!image.save(&out, "JPEG", 100)) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

namespace {
constexpr const char* kFolderKey = "historyExportFolder";
}

QString exportFolder() {
    const QString last = UserDefaults::standard().value(QString::fromLatin1(kFolderKey)).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    for (auto location : {QStandardPaths::MusicLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
    }
    return QDir::homePath();
}

void rememberExportFolder(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (folder.isEmpty()) return;
    UserDefaults& d = UserDefaults::standard();
    d.setValue(QString::fromLatin1(kFolderKey), PlistValue(folder));
    d.synchronize();
}

bool exportStripHistory(const QString& path, int64_t csID, SingleEAGLView* chart) {
    systemLog(QStringLiteral("Export to %1").arg(path));
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    const int index = csm.indexOfChannelStripID(csID);
    const ControllerList& list = csm.channelStripControllers();
    if (index < 0 || index >= int(list.size())) {
        systemLog(QStringLiteral("Export: the strip is gone"));
        return false;
    }
    // The shared pointer keeps the buffer alive during the copy even if the strip lets go of it.
    const std::shared_ptr<LongAudioRingBuffer> history = list[size_t(index)]->longBuffer();
    if (!history || history->length() <= 0) {
        systemLog(QStringLiteral("Export: the strip keeps no audio history"));
        return false;
    }
    int64_t frames = 0;
    std::unique_ptr<float[]> samples = history->copyAllSamples(&frames);
    const bool ok = samples && writeWav(path, samples.get(), frames, history->sampleRate());
    // Frees the copy, which can be large, before the chart is rendered.
    samples.reset();
    if (chart) saveAsJpegWithName(path + QStringLiteral(".jpg"), chart->image());
    return ok;
}

}  // namespace ks::history_export

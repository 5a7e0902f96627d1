#pragma once
// Saving one strip's audio history as a sound file, with a picture of its
// history chart beside it: the whole history, oldest sample first, as mono
// 16-bit PCM at the engine rate, and "<file>.jpg" next to it.
// Main thread only; the audio input keeps writing while the copy is taken.

#include <QDateTime>
#include <QImage>
#include <QString>

#include <cstdint>

namespace ks {

class SingleEAGLView;

namespace history_export {

// "<name>(<input + 1>)ddMMyy_HHmm.wav", the strip name cut so that the whole
// name stays within 30 characters; path separators in the strip name become
// "_" so the name always stays one file in the chosen folder.
QString suggestedFileName(const QString& stripName, int32_t audioInput, const QDateTime& now);

// The folder the save panel opens in: the folder of the last export while it
// exists, else the user's music folder, else the documents folder, else home.
QString exportFolder();
// Keeps the folder of a chosen export path for the next export.
void rememberExportFolder(const QString& path);

// Writes frames mono samples as 16-bit PCM WAV at sampleRate, values beyond
// full scale clipped. The file is replaced whole or not at all.
bool writeWav(const QString& path, const float* samples, int64_t frames, int sampleRate);

// The picture as JPEG at the best quality; replaced whole or not at all.
bool saveAsJpegWithName(const QString& path, const QImage& image);

// The export of the strip with that csID, looked up again now (it may have
// gone while the save panel was open): its whole history to path and the
// chart's picture to path + ".jpg". Nothing is written when the strip or its
// history is gone. The picture is written even when the sound file fails.
// Returns whether the sound file was written.
bool exportStripHistory(const QString& path, int64_t csID, SingleEAGLView* chart);

}  // namespace history_export
}  // namespace ks

#pragma once
// One job: the show file. Writes the show as a dictionary and reads one back
// into the strips, slots and snapshots, converts an old .ksf show, and runs
// the File menu's show commands (New, Open, Save, Save As) with the current
// file's name and path.

#include "platform/PlistValue.h"

#include <QString>

namespace ks {

class ViewController;
class SecondaryWindows;

class ShowFileController {
public:
    // The engine is stopped and started, and the main window relaid out,
    // through main; the performer window's state is asked of windows.
    ShowFileController(ViewController& main, SecondaryWindows& windows);

    PlistValue settingsDictionary() const;
    bool updateWithSettings(const PlistValue& dictionary);
    bool openFromKsfFile(const QString& path);
    // The show the engine start opens (the previous one, or the one passed
    // at launch): a .ksf one is converted; alerts do not wait.
    void openAtStart(const QString& path);
    // The File menu's commands: Open (ksf2, or ksf converted to ksf2), Save
    // (Save As without a current file) and Save As.
    void openDocument();
    // File > New: the engine stops, an untitled show with one strip on the
    // first free input and one snapshot replaces the show (the way Open
    // loads one), and the engine starts again.
    void newDocument();
    static PlistValue untitledShow(int inputChannels);
    void save();
    void saveAs();

    static constexpr const char* kConvertQuestion = "You are opening a ksf-file which was created by Kestrune 1";
    static constexpr const char* kShowNotReadText = "The show file \"%1\" could not be opened (%2). The current show is kept.";
    static constexpr const char* kShowNotWrittenText = "The show could not be saved to %1 (%2). The file was not changed.";
    static constexpr const char* kKsfNotReadText = "The ksf file \"%1\" could not be read (%2). Nothing was converted.";
    static constexpr const char* kReplaceQuestion = "The file %1 already exists. Do you want to replace it?";
    static constexpr const char* kConvertInfo = "Would you like to convert it to Kestrune 2 compatible ksf2-format?";

    QString currentDocumentName() const { return currentDocumentName_; }
    void setCurrentDocumentName(const QString& name) { currentDocumentName_ = name; }
    QString currentPath() const { return currentPath_; }
    void setCurrentPath(const QString& path) { currentPath_ = path; }

private:
    bool openShowFile(const QString& path);
    // An alert about the show being opened; during the start it does not wait.
    void showFileAlert(const QString& text);
    bool writeShow(const QString& path);
    bool convertKsf(const QString& path);

    ViewController& main_;
    SecondaryWindows& windows_;
    QString currentDocumentName_ = QStringLiteral("Untitled");
    QString currentPath_;
    bool starting_ = false;  // the start opens the previous show
};

}  // namespace ks

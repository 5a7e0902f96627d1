#pragma once
// The About box: the program's name and "Version %@ (%@)".

#include <QDialog>

class QLabel;

namespace ks {

class AboutViewController : public QDialog {
    Q_OBJECT
public:
    explicit AboutViewController(QWidget* parent = nullptr);

    QLabel* versionLabel() const { return versionLabel_; }
    // "Version %@ (%@)" with the short version and the build.
    static QString versionText(const QString& shortVersion, const QString& build);

    void closeClicked();

private:
    QLabel* versionLabel_ = nullptr;
};

}  // namespace ks

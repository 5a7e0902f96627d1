#pragma once
// The device window's advanced sheet: client mode for this run, and the two
// chat settings (chat as client, the chat identifier). Done takes the three
// values over and stores the settings; Esc or the close button leaves them as
// they were. Either way the sheet closes and finished() is emitted.

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace ks {

class AdvancedSettingsViewController : public QDialog {
    Q_OBJECT
public:
    explicit AdvancedSettingsViewController(QWidget* parent = nullptr);

    QCheckBox* useAsClient() const { return useAsClient_; }
    QCheckBox* useChatAsClient() const { return useChatAsClient_; }
    QLineEdit* masterIdentifier() const { return masterIdentifier_; }

    // The identifier is a service word: at most this many characters.
    static constexpr int kMaxIdentifierLength = 64;

    void done(int result) override;

private:
    QCheckBox* useAsClient_ = nullptr;
    QCheckBox* useChatAsClient_ = nullptr;
    QLineEdit* masterIdentifier_ = nullptr;
};

}  // namespace ks

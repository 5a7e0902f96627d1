/*
 * Shows three shared settings in a form and writes them back when the dialog is accepted. The
 * constructor copies the values from UserSettingsManager into the widgets, which hold the edits
 * until done() runs. Nothing reaches the shared settings before that, so a rejected dialog has
 * nothing to undo.
 */
#include "app/AdvancedSettingsViewController.h"

#include "core/UserSettingsManager.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ks {

AdvancedSettingsViewController::AdvancedSettingsViewController(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("advancedSheet"));
    setWindowTitle(QStringLiteral("Advanced"));
    auto* layout = new QVBoxLayout(this);
    useAsClient_ = new QCheckBox(QStringLiteral("Act as client (monitor another desk)"), this);
    useAsClient_->setObjectName(QStringLiteral("actAsClient"));
    layout->addWidget(useAsClient_);
    useChatAsClient_ = new QCheckBox(QStringLiteral("Chat as client"), this);
    useChatAsClient_->setObjectName(QStringLiteral("chatAsClient"));
    layout->addWidget(useChatAsClient_);
    auto* form = new QFormLayout;
    masterIdentifier_ = new QLineEdit(this);
    masterIdentifier_->setObjectName(QStringLiteral("chatIdentifier"));
    masterIdentifier_->setMaxLength(kMaxIdentifierLength);
    masterIdentifier_->setMinimumWidth(220);
    form->addRow(QStringLiteral("Chat identifier"), masterIdentifier_);
    layout->addLayout(form);
    auto* note = new QLabel(QStringLiteral("Client mode lasts until Kestrune quits."), this);
    note->setEnabled(false);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    layout->addWidget(buttons);
    // accept() calls done() with Accepted, so the button reaches the override below.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    const UserSettingsManager& s = UserSettingsManager::sharedInstance();
    useAsClient_->setChecked(s.actAsClient);
    // Any mode other than 1 shows as unchecked, and accepting the sheet then stores 0.
    useChatAsClient_->setChecked(s.chatMode == 1);
    // The line edit cuts a longer identifier to kMaxIdentifierLength, so accepting stores the
    // shortened text.
    masterIdentifier_->setText(s.chatIdentifier);
}

void AdvancedSettingsViewController::done(int result) {
    if (result == QDialog::Accepted) {
        UserSettingsManager& s = UserSettingsManager::sharedInstance();
        s.actAsClient = useAsClient_->isChecked();
        s.chatMode = useChatAsClient_->isChecked() ? 1 : 0;
        s.chatIdentifier = masterIdentifier_->text();
        // Client mode is stored off whatever it is now (the settings write it so).
        s.saveSettings();
    }
    // Runs for both results: the base class hides the dialog, sets its result and emits
    // finished().
    QDialog::done(result);
}

}  // namespace ks

#include "ui/DriverPage.h"

#include <QVBoxLayout>

#include <thread>

#include "idl/settings.h"
#include "runtime/Identifiers.h"
#include "runtime/log/Log.h"
#include "settings/SettingsStore.h"
#include "ui/DriverSetup.h"
#include "ui/PageEnvironment.h"

namespace lumvane {

using namespace pagewidgets;

namespace {

struct DriverTexts {
    const char* title;
    const char* message;
    const char* button;
    const char* working;
};

DriverTexts driverTexts(InstallDriverViewType type) {
    switch (type) {
        case InstallDriverViewType::Start:
            return {"RUN_U2F_DRIVER_TITLE", "RUN_U2F_DRIVER_MESSAGE", "RUN_U2F_DRIVER_BUTTON",
                    "RUN_U2F_DRIVER_PROCESSING"};
        case InstallDriverViewType::Update:
            return {"UPDATE_U2F_DRIVER_TITLE", "UPDATE_U2F_DRIVER_MESSAGE",
                    "UPDATE_U2F_DRIVER_BUTTON", "UPDATE_U2F_DRIVER_PROCESSING"};
        case InstallDriverViewType::Install:
            break;
    }
    return {"INSTALL_U2F_DRIVER_TITLE", "INSTALL_U2F_DRIVER_MESSAGE", "INSTALL_U2F_DRIVER_BUTTON",
            "INSTALL_U2F_DRIVER_PROCESSING"};
}

}  // namespace

// ---- Install driver -------------------------------------------------------------------

InstallDriverPage::InstallDriverPage(QWidget* parent)
    : FadingPage(parent) {
    titleTextField = ui::titleLabel(QString(), pageBox);
    messageTextField = ui::messageLabel(QString(), pageBox);
    updatedTextField = ui::messageLabel(ui::text("U2F_DRIVER_DONE"), pageBox);
    cancelButton =
        new PressButton(ui::text("BUTTON_CANCEL"), pageBox, PressButton::Role::Secondary);
    installButton = new PressButton(QString(), pageBox);
    closeButton =
        new PressButton(ui::text("BUTTON_CLOSE"), pageBox, PressButton::Role::Secondary);
    content()->addWidget(titleTextField);
    content()->addWidget(messageTextField);
    content()->addWidget(updatedTextField);
    content()->addSpacing(4);
    content()->addLayout(buttonRow({cancelButton, installButton, closeButton}));
    updatedTextField->hide();
    closeButton->hide();
    connect(installButton, &QPushButton::clicked, this, [this] { actionInstallButton(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { actionCancelButton(); });
    connect(closeButton, &QPushButton::clicked, this, [this] {
        userClosed = true;
        closed_.give(true);
        closePage();
    });
    setViewType(InstallDriverViewType::Install);
}

void InstallDriverPage::setViewType(InstallDriverViewType type) {
    viewType_ = type;
    const DriverTexts t = driverTexts(type);
    titleTextField->setText(ui::text(t.title));
    messageTextField->setText(ui::text(t.message));
    installButton->setTitle(ui::text(t.button));
}

void InstallDriverPage::actionInstallButton() {
    if (working_) return;
    auto setup = ui::environment().driverSetup;
    if (!setup) return;
    working_ = true;
    installButton->setEnabled(false);
    messageTextField->setText(ui::text(driverTexts(viewType_).working));
    QPointer<InstallDriverPage> self(this);
    // pkexec shows its own password dialog and may wait long for the user.
    std::thread([setup, self] {
        std::string error = setup->install();
        ui::onMain(nullptr, [self, error] {
            if (self) self->finished(error);
        });
    }).detach();
}

void InstallDriverPage::finished(const std::string& error) {
    working_ = false;
    if (!error.empty()) {
        LV_LOG_WARN(kTag, "security-key set-up failed: {}", error);
        // The helper's words may come in lines and end with a full stop of their own: one
        // sentence per line, and the text around them adds the last full stop.
        QStringList sentences;
        for (QString line : QString::fromStdString(error).split('\n')) {
            line = line.simplified();
            if (line.isEmpty()) continue;
            if (!sentences.isEmpty() && !QString(".!?:;").contains(sentences.back().back()))
                sentences.back() += '.';
            sentences.push_back(line);
        }
        QString why = sentences.join(' ');
        while (why.endsWith('.')) why.chop(1);
        messageTextField->setText(ui::text("U2F_DRIVER_FAILED").arg(why));
        installButton->setEnabled(true);
        return;
    }
    if (const auto& start = ui::environment().startSecurityKey) start();
    fadeOutViews({messageTextField, cancelButton, installButton}, kFade, [this] {
        fadeInViews({updatedTextField, closeButton}, kFade);
        closeAfter(kDoneCloseSeconds);
    });
}

void InstallDriverPage::actionCancelButton() {
    userClosed = true;
    closed_.give(true);
    closePage();
}

}  // namespace lumvane

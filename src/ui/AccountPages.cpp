#include "ui/AccountPages.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "idl/settings.h"
#include "runtime/Identifiers.h"
#include "settings/SettingsStore.h"
#include "ui/PageEnvironment.h"
#include "ui/SettingsObserver.h"

namespace lumvane {

using namespace pagewidgets;

namespace {

bool firstPhoneOnline() {
    SettingsStore* settings = ui::environment().settings;
    if (!settings) return false;
    auto device = settings->firstPairedDevice();
    return device && device->online();
}

// The page style draws the box without the platform's drop-down button, whose square
// frame cut into the rounded corner; the arrow is drawn here instead.
class ArrowComboBox : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1d, 0x2b, 0x2e));
        const QPointF c(width() - 14.0, height() / 2.0);
        const QPointF arrow[3] = {c + QPointF(-4.5, -2.5), c + QPointF(4.5, -2.5),
                                  c + QPointF(0, 3.0)};
        painter.drawPolygon(arrow, 3);
    }
};

}  // namespace

// ---- Choose account -------------------------------------------------------------------

ChooseAccountPage::ChooseAccountPage(QWidget* parent)
    : FadingPage(parent) {
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    iconImageView = new SiteIconView(pageBox);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    siteTextField = ui::titleLabel(ui::text("CHOOSE_ACCOUNT_TITLE"), pageBox);
    titles->addWidget(siteTextField);
    titles->addWidget(ui::messageLabel(ui::text("CHOOSE_ACCOUNT_MESSAGE"), pageBox));
    header->addWidget(iconImageView, 0, Qt::AlignTop);
    header->addLayout(titles, 1);
    content()->addLayout(header);

    accountsComboBox = new ArrowComboBox(pageBox);
    accountsComboBox->setMinimumHeight(32);
    content()->addWidget(accountsComboBox);
    connect(accountsComboBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { selectedIndex_ = index; });

    cancelButton =
        new PressButton(ui::text("BUTTON_CANCEL"), pageBox, PressButton::Role::Secondary);
    okButton = new PressButton(ui::text("CHOOSE_ACCOUNT_OK_BUTTON"), pageBox);
    okButton->setDefault(true);
    content()->addSpacing(4);
    content()->addLayout(buttonRow({cancelButton, okButton}));
    connect(okButton, &QPushButton::clicked, this, [this] { actionOkButton(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { actionCancelButton(); });

    extraFadingViews = {iconImageView};
    closeAfter(kSelfCloseSeconds);
}

void ChooseAccountPage::setAccounts(const std::vector<std::string>& accounts,
                                                        const std::string& siteUrl,
                                                        const std::string& siteName) {
    accounts_ = accounts;
    if (!siteName.empty()) siteTextField->setText(QString::fromStdString(siteName));
    accountsComboBox->clear();
    for (const auto& account : accounts_) {
        accountsComboBox->addItem(QString::fromStdString(account));
    }
    accountsComboBox->setCurrentIndex(accounts_.empty() ? -1 : 0);
    selectedIndex_ = accounts_.empty() ? -1 : 0;
    iconImageView->showSite(siteUrl);
}

void ChooseAccountPage::actionOkButton() {
    if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int64_t>(accounts_.size())) return;
    answer_.give(static_cast<uint64_t>(selectedIndex_));
    userClosed = true;
    closePage();
}

void ChooseAccountPage::actionCancelButton() {
    answer_.give(std::nullopt);
    userClosed = true;
    closePage();
}

// ---- Save account ---------------------------------------------------------------------

SaveAccountPage::SaveAccountPage(QWidget* parent)
    : FadingPage(parent), logic_(ui::environment().clock, [this](std::function<void()> fn) {
          ui::onMain(this, std::move(fn));
      }) {
    titleTextField = ui::titleLabel(ui::text("SAVE_TEXTFIELD_TITLE"), pageBox);
    content()->addWidget(titleTextField);

    auto* site = new QHBoxLayout;
    site->setSpacing(12);
    iconImageView = new SiteIconView(pageBox);
    siteUrlTextField = new TextField(pageBox);
    siteUrlTextField->setPlaceholderText(ui::text("SAVE_SITE_PLACEHOLDER"));
    site->addWidget(iconImageView);
    site->addWidget(siteUrlTextField, 1);
    content()->addLayout(site);

    accountTextField = new TextField(pageBox);
    accountTextField->setPlaceholderText(ui::text("SAVE_ACCOUNT_PLACEHOLDER"));
    content()->addWidget(accountTextField);

    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(ui::kPageSpacing);
    passwordTextField = new TextField(pageBox);
    passwordSecureTextField = new SecureTextField(pageBox);
    passwordTextField->setPlaceholderText(ui::text("SAVE_PASSWORD_PLACEHOLDER"));
    passwordSecureTextField->setPlaceholderText(ui::text("SAVE_PASSWORD_PLACEHOLDER"));
    showPasswordButton = new PressButton(ui::text("SAVE_SHOW_PASSWORD"), pageBox,
                                            PressButton::Role::Secondary);
    hidePasswordButton = new PressButton(ui::text("SAVE_HIDE_PASSWORD"), pageBox,
                                            PressButton::Role::Secondary);
    passwordRow->addWidget(passwordTextField, 1);
    passwordRow->addWidget(passwordSecureTextField, 1);
    passwordRow->addWidget(showPasswordButton);
    passwordRow->addWidget(hidePasswordButton);
    content()->addLayout(passwordRow);

    auto* secureRow = new QHBoxLayout;
    secureSwitch = new Switch(pageBox);
    secureLabel_ = ui::messageLabel(ui::text("SAVE_SECURE_LABEL"), pageBox);
    secureRow->addWidget(secureSwitch);
    secureRow->addWidget(secureLabel_, 1);
    content()->addLayout(secureRow);

    waitingBox = new QFrame(pageBox);
    waitingBox->setProperty("role", "box");
    auto* waiting = new QVBoxLayout(waitingBox);
    waiting->setContentsMargins(12, 10, 12, 10);
    waitingTextField = ui::messageLabel(ui::text("SAVE_WAITING_TEXT"), waitingBox);
    progressIndicator = new QProgressBar(waitingBox);
    progressIndicator->setTextVisible(false);
    progressIndicator->setRange(0, 0);
    waiting->addWidget(waitingTextField);
    waiting->addWidget(progressIndicator);
    content()->addWidget(waitingBox);

    autoSaveHint = new QLabel(ui::text("SAVE_AUTOSAVE_HINT"), pageBox);
    autoSaveHint->setProperty("role", "hint");
    autoSaveHint->setWordWrap(true);
    content()->addWidget(autoSaveHint);

    cancelButton =
        new PressButton(ui::text("BUTTON_CANCEL"), pageBox, PressButton::Role::Secondary);
    oneCancelButton =
        new PressButton(ui::text("BUTTON_CANCEL"), pageBox, PressButton::Role::Secondary);
    saveButton = new PressButton(ui::text("SAVE_BUTTON"), pageBox);
    content()->addSpacing(4);
    content()->addLayout(buttonRow({oneCancelButton, cancelButton, saveButton}));

    connect(saveButton, &QPushButton::clicked, this, [this] { actionSaveButton(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { actionCancelButton(); });
    connect(oneCancelButton, &QPushButton::clicked, this, [this] { actionCancelButton(); });
    connect(showPasswordButton, &QPushButton::clicked, this,
            [this] { actionShowPasswordButton(); });
    connect(hidePasswordButton, &QPushButton::clicked, this,
            [this] { actionHidePasswordButton(); });
    connect(secureSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        logic_.userTouched();
        logic_.secureChanged(on);
    });

    passwordTextField->hide();
    hidePasswordButton->hide();
    oneCancelButton->hide();
    extraFadingViews = {iconImageView};

    logic_.onChange = [this] { showLayout(isVisible()); };
    logic_.onAutoSave = [this] { actionSaveButton(); };
    installEditingCallbacks();
    observer_ = ui::SettingsObserver::observe(
        ui::environment().settings, this, [this](SettingsStoreComponents components) {
            if (components &
                (SettingsStoreComponentPairedDeviceInfo | SettingsStoreComponentPairedDevices)) {
                updateUI(true);
            }
        });
    closeAfter(kSelfCloseSeconds);
}

SaveAccountPage::~SaveAccountPage() {
    logic_.onChange = nullptr;
    logic_.onAutoSave = nullptr;
    logic_.stop();
}

void SaveAccountPage::setQuestion(const SaveAccountQuestion& question) {
    logic_.setQuestion(question);
    // The secure flag is a choice for new logins only.
    secureSwitch->setEnabled(!question.isUpdate);
    secureLabel_->setEnabled(!question.isUpdate);
    secureSwitch->setChecked(false);
    saveButton->setTitle(ui::text(logic_.saveButtonKey()));
    saveButton->setAlternateTitle(ui::text(logic_.saveButtonKey()));
    siteUrlTextField->setText(QString::fromStdString(logic_.siteName()));
    accountTextField->setText(QString::fromStdString(logic_.account()));
    passwordTextField->setText(QString::fromStdString(logic_.password()));
    passwordSecureTextField->setText(QString::fromStdString(logic_.password()));
    for (QLineEdit* field : std::initializer_list<QLineEdit*>{
             siteUrlTextField, accountTextField, passwordTextField, passwordSecureTextField}) {
        field->setCursorPosition(0);
    }
    // Setting the switch above counted as a touch; the mode follows the question.
    logic_.setQuestion(question);
    updateUI(false);
}

void SaveAccountPage::installEditingCallbacks() {
    auto began = [this](TextField* field) {
        logic_.userTouched();
        field->setCursorPosition(static_cast<int>(field->text().size()));
        return true;
    };
    siteUrlTextField->didBeginEditing([this, began](TextField* field) {
        began(field);
        if (!logic_.siteUrl().empty()) {
            field->setText(QString::fromStdString(logic_.siteUrl()));
            field->setCursorPosition(static_cast<int>(field->text().size()));
        }
        return true;
    });
    siteUrlTextField->didEndEditing([this](TextField* field) {
        logic_.siteEdited(field->text().toStdString());
        field->setText(QString::fromStdString(logic_.siteName()));
        iconImageView->showSite(logic_.siteUrl());
    });
    accountTextField->didBeginEditing(began);
    accountTextField->didEndEditing(
        [this](TextField* field) { logic_.accountEdited(field->text().toStdString()); });
    for (TextField* field : {static_cast<TextField*>(passwordTextField),
                                static_cast<TextField*>(passwordSecureTextField)}) {
        field->didBeginEditing(began);
        field->didEndEditing([this](TextField* edited) {
            logic_.passwordEdited(edited->text().toStdString());
            TextField* other = edited == passwordTextField
                                      ? static_cast<TextField*>(passwordSecureTextField)
                                      : passwordTextField;
            other->setText(edited->text());
        });
    }
}

void SaveAccountPage::updateUI(bool animated) {
    logic_.setPhoneOnline(firstPhoneOnline());
    showWaitingBox(animated);
    iconImageView->showSite(logic_.siteUrl());
}

void SaveAccountPage::showLayout(bool animated) {
    titleTextField->setText(ui::text(logic_.titleKey()));
    const bool autosave = logic_.autosave();
    autoSaveHint->setVisible(autosave && logic_.phoneOnline());
    saveButton->setEnabled(logic_.phoneOnline());
    if (autosave && oneCancelButton->isHidden()) {
        if (animated) {
            fadeOutViews({saveButton, cancelButton}, kFade);
            fadeInViews({oneCancelButton}, kFade);
        } else {
            saveButton->hide();
            cancelButton->hide();
            oneCancelButton->show();
        }
    } else if (!autosave && !oneCancelButton->isHidden()) {
        if (animated) {
            fadeOutViews({oneCancelButton}, kFade);
            fadeInViews({saveButton, cancelButton}, kFade);
        } else {
            oneCancelButton->hide();
            saveButton->show();
            cancelButton->show();
        }
    }
}

void SaveAccountPage::showWaitingBox(bool animated) {
    const bool online = logic_.phoneOnline();
    if (online && waitingShown_) {
        waitingShown_ = false;
        // The window follows the page's size by itself (fitHostToContent).
        if (animated) {
            fadeOutViews({waitingBox}, kFade, [this] { progressIndicator->setRange(0, 1); });
        } else {
            progressIndicator->setRange(0, 1);
            waitingBox->hide();
        }
    } else if (!online && !waitingShown_) {
        waitingShown_ = true;
        progressIndicator->setRange(0, 0);
        if (animated) {
            fadeInViews({waitingBox}, kFade);
        } else {
            waitingBox->show();
        }
    }
}

void SaveAccountPage::actionSaveButton() {
    // A field being edited ends its editing first, so its text is taken.
    if (QWidget* focused = focusWidget(); focused && focused != pageBox) focused->clearFocus();
    auto answer = logic_.answer();
    if (!answer) return;
    logic_.stop();
    userClosed = true;
    answer_.give(std::move(answer));
    closePage();
}

void SaveAccountPage::actionCancelButton() {
    if (!firstPhoneOnline()) {
        // No more save questions until the phone is back.
        if (SettingsStore* settings = ui::environment().settings) settings->setSkipUntilOnline(true);
    }
    logic_.stop();
    userClosed = true;
    answer_.give(std::nullopt);
    closePage();
}

void SaveAccountPage::actionShowPasswordButton() {
    showPasswordButton->hide();
    hidePasswordButton->show();
    passwordTextField->setText(passwordSecureTextField->text());
    passwordTextField->show();
    passwordSecureTextField->hide();
    logic_.userTouched();
}

void SaveAccountPage::actionHidePasswordButton() {
    hidePasswordButton->hide();
    showPasswordButton->show();
    passwordSecureTextField->setText(passwordTextField->text());
    passwordSecureTextField->show();
    passwordTextField->hide();
}

}  // namespace lumvane

#include "ui/PairingPage.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

#include "idl/settings.h"
#include "ui/DeviceCell.h"
#include "runtime/Identifiers.h"
#include "settings/SettingsStore.h"
#include "ui/SettingsObserver.h"
#include "ui/UiTheme.h"

namespace lumvane {

using namespace pagewidgets;

namespace {

// The rows of the phones found nearby.
constexpr int kDeviceRowHeight = 50;

}  // namespace

// ---- Pair device ----------------------------------------------------------------------

PairDevicePage::PairDevicePage(QWidget* parent)
    : FadingPage(parent) {
    titleTextField = ui::titleLabel(ui::text("PAIR_SELECT_TEXTFIELD_TITLE"), pageBox);
    content()->addWidget(titleTextField);

    searchDevicesBox = new QFrame(pageBox);
    auto* search = new QVBoxLayout(searchDevicesBox);
    search->setContentsMargins(0, 0, 0, 0);
    auto* searching = new QHBoxLayout;
    searching->setSpacing(8);
    searchDevicesProgressIndicator = new Spinner(searchDevicesBox);
    searchDevicesProgressIndicator->setObjectName("searchDevicesProgressIndicator");
    searchingTextField = ui::messageLabel(ui::text("PAIR_SEARCHING_TEXT"), searchDevicesBox);
    searching->addWidget(searchDevicesProgressIndicator, 0, Qt::AlignVCenter);
    searching->addWidget(searchingTextField, 1);
    searchDevicesTableView = new QListWidget(searchDevicesBox);
    searchDevicesTableView->setObjectName("searchDevicesTableView");
    // Two rows without scrolling; the rows are the device cells, which draw the selection.
    searchDevicesTableView->setMinimumHeight(2 * kDeviceRowHeight + 2 * 4 + 4);
    searchDevicesTableView->setSpacing(2);
    searchDevicesTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    searchDevicesTableView->setStyleSheet(
        "QListWidget { background: transparent; border: none; outline: none; }"
        " QListWidget::item, QListWidget::item:selected, QListWidget::item:hover"
        " { background: transparent; border: none; }");
    search->addLayout(searching);
    search->addWidget(searchDevicesTableView);
    content()->addWidget(searchDevicesBox);

    selectedDeviceBox = box(pageBox);
    auto* selected = new QHBoxLayout(selectedDeviceBox);
    selected->setContentsMargins(12, 10, 12, 10);
    selectedDeviceIconImageView = new QLabel(selectedDeviceBox);
    auto* names = new QVBoxLayout;
    selectedDeviceTitleTextField = ui::messageLabel(QString(), selectedDeviceBox);
    selectedDeviceTitleTextField->setFont(UiTheme::mediumFontWithSize(11));
    selectedDeviceSubTitleTextField = ui::messageLabel(QString(), selectedDeviceBox);
    names->addWidget(selectedDeviceTitleTextField);
    names->addWidget(selectedDeviceSubTitleTextField);
    selected->addWidget(selectedDeviceIconImageView);
    selected->addLayout(names, 1);
    content()->addWidget(selectedDeviceBox);

    pairingBox = new QFrame(pageBox);
    auto* pairing = new QVBoxLayout(pairingBox);
    pairing->setContentsMargins(0, 0, 0, 0);
    pairing->addWidget(ui::messageLabel(ui::text("PAIR_PAIRING_MESSAGE"), pairingBox));
    pairingCodeTextField = new QLabel(pairingBox);
    pairingCodeTextField->setAlignment(Qt::AlignCenter);
    pairingCodeTextField->setFont(UiTheme::boldFontWithSize(26));
    pairing->addWidget(pairingCodeTextField);
    pairingProgressIndicator = new Spinner(pairingBox);
    pairingProgressIndicator->setObjectName("pairingProgressIndicator");
    pairing->addWidget(pairingProgressIndicator, 0, Qt::AlignHCenter);
    content()->addWidget(pairingBox);

    pairedBox = new QFrame(pageBox);
    auto* paired = new QVBoxLayout(pairedBox);
    paired->setContentsMargins(0, 0, 0, 0);
    paired->addWidget(ui::messageLabel(ui::text("PAIR_PAIRED_MESSAGE"), pairedBox));
    content()->addWidget(pairedBox);

    failedBox = new QFrame(pageBox);
    auto* failed = new QVBoxLayout(failedBox);
    failed->setContentsMargins(0, 0, 0, 0);
    failedMessageTextField = ui::messageLabel(QString(), failedBox);
    failed->addWidget(failedMessageTextField);
    content()->addWidget(failedBox);

    closePairButton =
        new PressButton(ui::text("BUTTON_CLOSE"), pageBox, PressButton::Role::Secondary);
    pairButton = new PressButton(ui::text("PAIR_BUTTON"), pageBox);
    cancelButton =
        new PressButton(ui::text("BUTTON_CANCEL"), pageBox, PressButton::Role::Secondary);
    closeButton =
        new PressButton(ui::text("BUTTON_CLOSE"), pageBox, PressButton::Role::Secondary);
    tryAgainButton = new PressButton(ui::text("PAIR_TRY_AGAIN_BUTTON"), pageBox);
    content()->addLayout(
        buttonRow({closePairButton, cancelButton, closeButton, tryAgainButton, pairButton}));

    for (QWidget* w : {static_cast<QWidget*>(selectedDeviceBox), static_cast<QWidget*>(pairingBox),
                       static_cast<QWidget*>(pairedBox), static_cast<QWidget*>(failedBox),
                       static_cast<QWidget*>(cancelButton), static_cast<QWidget*>(closeButton),
                       static_cast<QWidget*>(tryAgainButton)}) {
        w->hide();
    }
    pairButton->setEnabled(false);

    connect(searchDevicesTableView, &QListWidget::currentRowChanged, this,
            [this](int row) { selectRow(row); });
    connect(pairButton, &QPushButton::clicked, this, [this] { actionPair(); });
    connect(closePairButton, &QPushButton::clicked, this, [this] { actionClose(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { actionCancel(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { actionClose(); });
    connect(tryAgainButton, &QPushButton::clicked, this, [this] { actionTryAgain(); });
    observer_ =
        ui::SettingsObserver::observe(settings(), this, [this](SettingsStoreComponents components) {
            if (!(components &
                  (SettingsStoreComponentDeviceInfo | SettingsStoreComponentOnlineDevices))) {
                return;
            }
            if (pairingDevice_) {
                updateDeviceInfo();
            } else {
                reloadDevices();
            }
        });
    reloadDevices();
}

PairDevicePage::~PairDevicePage() = default;

void PairDevicePage::didFadeIn() {
    reloadDevices();
}

void PairDevicePage::reloadDevices() {
    SettingsStore* s = settings();
    onlineDevices_ = s ? s->allOnlineDevices() : std::vector<std::shared_ptr<wire::OSXDeviceInfo>>{};
    const QSignalBlocker block(searchDevicesTableView);
    searchDevicesTableView->clear();
    for (size_t row = 0; row < onlineDevices_.size(); ++row) {
        auto* item = new QListWidgetItem(searchDevicesTableView);
        item->setSizeHint(QSize(0, kDeviceRowHeight));
        auto* cell = new WizardDeviceTableCellView(kDeviceRowHeight);
        const int index = static_cast<int>(row);
        cell->clicked = [this, index] { searchDevicesTableView->setCurrentRow(index); };
        searchDevicesTableView->setItemWidget(item, cell);
    }
    if (selectedRow_ >= static_cast<int>(onlineDevices_.size())) selectedRow_ = -1;
    searchDevicesTableView->setCurrentRow(selectedRow_);
    updateCells();
    showSearching(onlineDevices_.empty());
    pairButton->setEnabled(selectedRow_ != -1);
}

void PairDevicePage::updateCells() {
    for (int row = 0; row < searchDevicesTableView->count(); ++row) {
        auto* cell = static_cast<WizardDeviceTableCellView*>(
            searchDevicesTableView->itemWidget(searchDevicesTableView->item(row)));
        if (!cell || row >= static_cast<int>(onlineDevices_.size())) continue;
        cell->updateForDevice(onlineDevices_[static_cast<size_t>(row)].get(), row == selectedRow_);
    }
}

void PairDevicePage::showSearching(bool searching) {
    searchDevicesProgressIndicator->setVisible(searching);
    searchingTextField->setVisible(searching);
    if (searching) {
        searchDevicesProgressIndicator->startAnimation();
    } else {
        searchDevicesProgressIndicator->stopAnimation();
    }
}

void PairDevicePage::selectRow(int row) {
    selectedRow_ = row;
    pairButton->setEnabled(selectedRow_ != -1);
    updateCells();
}

void PairDevicePage::updateDeviceInfo() {
    const wire::OSXDeviceInfo* device = pairingDevice_.get();
    selectedDeviceIconImageView->setPixmap(UiTheme::deviceIconByDevice(device).scaled(
        40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    selectedDeviceTitleTextField->setText(UiTheme::deviceNameByDevice(device));
    selectedDeviceSubTitleTextField->setText(UiTheme::deviceInfoByDevice(device));
}

void PairDevicePage::actionPair() {
    if (selectedRow_ < 0 || selectedRow_ >= static_cast<int>(onlineDevices_.size())) return;
    pairingDevice_ = onlineDevices_[static_cast<size_t>(selectedRow_)];
    updateDeviceInfo();
    fadeOutViews({searchDevicesBox, closePairButton, pairButton}, kFade, [this] {
        SettingsStore* s = settings();
        std::string clientId, publicKey;
        if (s) {
            clientId = s->clientId().value_or("");
            if (auto cert = s->clientCert()) publicKey = cert->publicKey().value_or("");
        }
        const std::string code =
            Identifiers::getSecretCodeFromDeviceId(pairingDevice_->deviceId().value_or(""), "",
                                                clientId, publicKey, Identifiers::generateId());
        titleTextField->setText(ui::text("PAIR_PAIRING_TEXTFIELD_TITLE"));
        pairingCodeTextField->setText(QString::fromStdString(code));
        pairingProgressIndicator->startAnimation();
        fadeInViews({selectedDeviceBox, pairingBox, cancelButton}, kFade);
    });
}

void PairDevicePage::successPair() {
    fadeOutViews({pairingBox, cancelButton}, kFade, [this] {
        pairingProgressIndicator->stopAnimation();
        fadeInViews({pairedBox, closeButton}, kFade);
    });
    closeAfter(5);
}

void PairDevicePage::failPairWithError(int32_t category, int64_t id) {
    const bool notAuthorized = category == 1 && id == 1;
    fadeOutViews({pairingBox, cancelButton}, kFade, [this, notAuthorized] {
        pairingProgressIndicator->stopAnimation();
        failedMessageTextField->setText(
            ui::text(notAuthorized ? "PAIR_FAILED_NOTAUTHORIZED_MESSAGE_TEXTFIELD_TITLE"
                                   : "PAIR_FAILED_TIMEDOUT_MESSAGE_TEXTFIELD_TITLE"));
        if (notAuthorized) {
            fadeInViews({failedBox, closeButton}, kFade);
            closeAfter(10);
        } else {
            fadeInViews({failedBox, closeButton, tryAgainButton}, kFade);
        }
    });
}

void PairDevicePage::actionTryAgain() {
    fadeOutViews({selectedDeviceBox, failedBox, closeButton, tryAgainButton}, kFade, [this] {
        selectedRow_ = -1;
        pairingDevice_.reset();
        titleTextField->setText(ui::text("PAIR_SELECT_TEXTFIELD_TITLE"));
        reloadDevices();
        pairButton->setEnabled(false);
        fadeInViews({searchDevicesBox, closePairButton, pairButton}, kFade);
    });
}

}  // namespace lumvane

#pragma once
// Pairing with a phone nearby. Main (GUI) thread only.
#include <QFrame>
#include <QLabel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/TBNUIService.h"
#include "ui/Controls.h"
#include "ui/PageSupport.h"
#include "ui/PageWidgets.h"
#include "ui/TBNPopoverViewController.h"

class QListWidget;

namespace lumvane {

class TBNOSXDeviceInfo;
class TBNSettingsDelegate;

// Pairing with a phone found nearby: pick it, compare the check code, see the result.
class TBNPairDevicePopoverViewController : public TBNFadingPage {
    Q_OBJECT
  public:
    explicit TBNPairDevicePopoverViewController(QWidget* parent = nullptr);
    ~TBNPairDevicePopoverViewController() override;
    QString identifier() const override { return "TBNPairDevicePopoverViewController"; }
    bool isPriorityViewController() const override { return true; }
    // Runs once when the page goes away.
    void setClosed(std::function<void()> closed) {
        closed_.setReply([closed](auto) {
            if (closed) closed();
        });
    }

    void actionPair();
    void actionCancel() { closePage(); }
    void actionClose() { closePage(); }
    void actionTryAgain();
    void successPair();
    void failPairWithError(int32_t category, int64_t id);
    void selectRow(int row);
    // Reads the phones online from the settings again.
    void reloadDevices();

    QLabel* titleTextField = nullptr;
    QFrame* searchDevicesBox = nullptr;
    QListWidget* searchDevicesTableView = nullptr;
    TBNSpinner* searchDevicesProgressIndicator = nullptr;
    QLabel* searchingTextField = nullptr;
    QFrame* selectedDeviceBox = nullptr;
    QLabel* selectedDeviceIconImageView = nullptr;
    QLabel* selectedDeviceTitleTextField = nullptr;
    QLabel* selectedDeviceSubTitleTextField = nullptr;
    QFrame* pairingBox = nullptr;
    QLabel* pairingCodeTextField = nullptr;
    TBNSpinner* pairingProgressIndicator = nullptr;
    QFrame* pairedBox = nullptr;
    QFrame* failedBox = nullptr;
    QLabel* failedMessageTextField = nullptr;
    TBNPressButton* pairButton = nullptr;
    TBNPressButton* closePairButton = nullptr;
    TBNPressButton* cancelButton = nullptr;
    TBNPressButton* closeButton = nullptr;
    TBNPressButton* tryAgainButton = nullptr;
    std::shared_ptr<TBNOSXDeviceInfo> pairingDevice() const { return pairingDevice_; }

  protected:
    void closedWithoutAnswer() override { closed_.give(true); }
    void didFadeIn() override;

  private:
    void updateDeviceInfo();
    // Gives each row's cell the selected or unselected look.
    void updateCells();
    // The spinner turns while no phone is listed.
    void showSearching(bool searching);

    std::vector<std::shared_ptr<TBNOSXDeviceInfo>> onlineDevices_;
    int selectedRow_ = -1;
    std::shared_ptr<TBNOSXDeviceInfo> pairingDevice_;
    std::shared_ptr<TBNSettingsDelegate> observer_;
    ui::PageAnswer<bool> closed_;
};

}  // namespace lumvane

#pragma once
// Pairing with a phone nearby. Main (GUI) thread only.
#include <QFrame>
#include <QLabel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/UIService.h"
#include "ui/Controls.h"
#include "ui/PageSupport.h"
#include "ui/PageWidgets.h"
#include "ui/PopoverPage.h"

class QListWidget;

namespace lumvane {

namespace wire { class OSXDeviceInfo; }
class SettingsStoreDelegate;

// Pairing with a phone found nearby: pick it, compare the check code, see the result.
class PairDevicePage : public FadingPage {
    Q_OBJECT
  public:
    explicit PairDevicePage(QWidget* parent = nullptr);
    ~PairDevicePage() override;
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
    Spinner* searchDevicesProgressIndicator = nullptr;
    QLabel* searchingTextField = nullptr;
    QFrame* selectedDeviceBox = nullptr;
    QLabel* selectedDeviceIconImageView = nullptr;
    QLabel* selectedDeviceTitleTextField = nullptr;
    QLabel* selectedDeviceSubTitleTextField = nullptr;
    QFrame* pairingBox = nullptr;
    QLabel* pairingCodeTextField = nullptr;
    Spinner* pairingProgressIndicator = nullptr;
    QFrame* pairedBox = nullptr;
    QFrame* failedBox = nullptr;
    QLabel* failedMessageTextField = nullptr;
    PressButton* pairButton = nullptr;
    PressButton* closePairButton = nullptr;
    PressButton* cancelButton = nullptr;
    PressButton* closeButton = nullptr;
    PressButton* tryAgainButton = nullptr;
    std::shared_ptr<wire::OSXDeviceInfo> pairingDevice() const { return pairingDevice_; }

  protected:
    void closedWithoutAnswer() override { closed_.give(true); }
    void didFadeIn() override;

  private:
    void updateDeviceInfo();
    // Gives each row's cell the selected or unselected look.
    void updateCells();
    // The spinner turns while no phone is listed.
    void showSearching(bool searching);

    std::vector<std::shared_ptr<wire::OSXDeviceInfo>> onlineDevices_;
    int selectedRow_ = -1;
    std::shared_ptr<wire::OSXDeviceInfo> pairingDevice_;
    std::shared_ptr<SettingsStoreDelegate> observer_;
    ui::PageAnswer<bool> closed_;
};

}  // namespace lumvane

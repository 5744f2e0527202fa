#pragma once
// The pages that answer the service's account questions: choose an account, save one.
// Each page answers its own opener exactly once: with the user's answer, or with nothing
// when it closes any other way. Main (GUI) thread only.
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
#include "ui/SaveAccountLogic.h"
#include "ui/TBNPopoverViewController.h"

class QComboBox;
class QProgressBar;

namespace lumvane {

class TBNSettingsDelegate;

class TBNChooseAccountPopoverViewController : public TBNFadingPage {
    Q_OBJECT
  public:
    static constexpr double kSelfCloseSeconds = 300;
    explicit TBNChooseAccountPopoverViewController(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNChooseAccountPopoverViewController"; }
    bool isPriorityViewController() const override { return true; }

    void setAccounts(const std::vector<std::string>& accounts, const std::string& siteUrl,
                     const std::string& siteName);
    void setReply(TBNUIServiceProtocol::ChooseAccountReply reply) {
        answer_.setReply(std::move(reply));
    }

    void actionOkButton();
    void actionCancelButton();
    int64_t selectedIndex() const { return selectedIndex_; }

    TBNSiteIconView* iconImageView = nullptr;
    QLabel* siteTextField = nullptr;
    QComboBox* accountsComboBox = nullptr;
    TBNPressButton* cancelButton = nullptr;
    TBNPressButton* okButton = nullptr;

  protected:
    void closedWithoutAnswer() override { answer_.give(std::nullopt); }

  private:
    std::vector<std::string> accounts_;
    int64_t selectedIndex_ = -1;
    ui::PageAnswer<uint64_t> answer_;
};

class TBNSaveAccountPopoverViewController : public TBNFadingPage {
    Q_OBJECT
  public:
    static constexpr double kSelfCloseSeconds = 300;
    explicit TBNSaveAccountPopoverViewController(QWidget* parent = nullptr);
    ~TBNSaveAccountPopoverViewController() override;
    QString identifier() const override { return "TBNSaveAccountPopoverViewController"; }
    bool isPriorityViewController() const override { return true; }

    void setQuestion(const TBNSaveAccountQuestion& question);
    void setReply(TBNUIServiceProtocol::SaveAccountReply reply) {
        answer_.setReply(std::move(reply));
    }

    void actionSaveButton();
    void actionCancelButton();
    void actionShowPasswordButton();
    void actionHidePasswordButton();
    // Reads the phone's state from the settings again.
    void updateUI(bool animated);
    const TBNSaveAccountLogic& logic() const { return logic_; }

    QLabel* titleTextField = nullptr;
    TBNSiteIconView* iconImageView = nullptr;
    TBNTextField* siteUrlTextField = nullptr;
    TBNTextField* accountTextField = nullptr;
    TBNTextField* passwordTextField = nullptr;
    TBNSecureTextField* passwordSecureTextField = nullptr;
    TBNSwitch* secureSwitch = nullptr;
    TBNPressButton* showPasswordButton = nullptr;
    TBNPressButton* hidePasswordButton = nullptr;
    QFrame* waitingBox = nullptr;
    QLabel* waitingTextField = nullptr;
    QProgressBar* progressIndicator = nullptr;
    QLabel* autoSaveHint = nullptr;
    TBNPressButton* saveButton = nullptr;
    TBNPressButton* cancelButton = nullptr;
    TBNPressButton* oneCancelButton = nullptr;

  protected:
    void willFadeOut() override { logic_.stop(); }
    void closedWithoutAnswer() override { answer_.give(std::nullopt); }

  private:
    void installEditingCallbacks();
    void showLayout(bool animated);
    void showWaitingBox(bool animated);

    TBNSaveAccountLogic logic_;
    QLabel* secureLabel_ = nullptr;
    std::shared_ptr<TBNSettingsDelegate> observer_;
    bool waitingShown_ = true;
    ui::PageAnswer<TBNSaveAccountAnswer> answer_;
};

}  // namespace lumvane

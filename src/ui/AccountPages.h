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

#include "core/service/UIService.h"
#include "ui/Controls.h"
#include "ui/PageSupport.h"
#include "ui/PageWidgets.h"
#include "ui/SaveAccountLogic.h"
#include "ui/PopoverPage.h"

class QComboBox;
class QProgressBar;

namespace lumvane {

class SettingsStoreDelegate;

class ChooseAccountPage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr double kSelfCloseSeconds = 300;
    explicit ChooseAccountPage(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNChooseAccountPopoverViewController"; }
    bool isPriorityViewController() const override { return true; }

    void setAccounts(const std::vector<std::string>& accounts, const std::string& siteUrl,
                     const std::string& siteName);
    void setReply(UIService::ChooseAccountReply reply) {
        answer_.setReply(std::move(reply));
    }

    void actionOkButton();
    void actionCancelButton();
    int64_t selectedIndex() const { return selectedIndex_; }

    SiteIconView* iconImageView = nullptr;
    QLabel* siteTextField = nullptr;
    QComboBox* accountsComboBox = nullptr;
    PressButton* cancelButton = nullptr;
    PressButton* okButton = nullptr;

  protected:
    void closedWithoutAnswer() override { answer_.give(std::nullopt); }

  private:
    std::vector<std::string> accounts_;
    int64_t selectedIndex_ = -1;
    ui::PageAnswer<uint64_t> answer_;
};

class SaveAccountPage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr double kSelfCloseSeconds = 300;
    explicit SaveAccountPage(QWidget* parent = nullptr);
    ~SaveAccountPage() override;
    QString identifier() const override { return "TBNSaveAccountPopoverViewController"; }
    bool isPriorityViewController() const override { return true; }

    void setQuestion(const SaveAccountQuestion& question);
    void setReply(UIService::SaveAccountReply reply) {
        answer_.setReply(std::move(reply));
    }

    void actionSaveButton();
    void actionCancelButton();
    void actionShowPasswordButton();
    void actionHidePasswordButton();
    // Reads the phone's state from the settings again.
    void updateUI(bool animated);
    const SaveAccountLogic& logic() const { return logic_; }

    QLabel* titleTextField = nullptr;
    SiteIconView* iconImageView = nullptr;
    TextField* siteUrlTextField = nullptr;
    TextField* accountTextField = nullptr;
    TextField* passwordTextField = nullptr;
    SecureTextField* passwordSecureTextField = nullptr;
    Switch* secureSwitch = nullptr;
    PressButton* showPasswordButton = nullptr;
    PressButton* hidePasswordButton = nullptr;
    QFrame* waitingBox = nullptr;
    QLabel* waitingTextField = nullptr;
    QProgressBar* progressIndicator = nullptr;
    QLabel* autoSaveHint = nullptr;
    PressButton* saveButton = nullptr;
    PressButton* cancelButton = nullptr;
    PressButton* oneCancelButton = nullptr;

  protected:
    void willFadeOut() override { logic_.stop(); }
    void closedWithoutAnswer() override { answer_.give(std::nullopt); }

  private:
    void installEditingCallbacks();
    void showLayout(bool animated);
    void showWaitingBox(bool animated);

    SaveAccountLogic logic_;
    QLabel* secureLabel_ = nullptr;
    std::shared_ptr<SettingsStoreDelegate> observer_;
    bool waitingShown_ = true;
    ui::PageAnswer<SaveAccountAnswer> answer_;
};

}  // namespace lumvane

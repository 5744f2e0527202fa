#pragma once
// The pages that inform: guide, message, rating, about and the debug settings behind
// it. Main (GUI) thread only.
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

class QProgressBar;

namespace lumvane {

class GuidePage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr double kSelfCloseSeconds = 60;
    explicit GuidePage(bool large = false, QWidget* parent = nullptr);
    QString identifier() const override {
        return large_ ? "TBNGuidePopoverLargeViewController" : "TBNGuidePopoverViewController";
    }
    // Empty texts leave the page's own.
    void updateTitle(const QString& title, const QString& message);
    void actionCloseButton();

    QLabel* titleTextField = nullptr;
    QLabel* messageTextField = nullptr;
    PressButton* closeButton = nullptr;

  private:
    bool large_ = false;
};

class MessagePage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr double kSelfCloseSeconds = 15;
    explicit MessagePage(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNMessagePopoverViewController"; }
    // Call before the page is shown.
    void updateTitle(const QString& title, const QString& message, const QString& buttonTitle,
                     bool progress);
    // Without progress the page closes itself 15 s after it came on screen.
    void didShowViewControolerWithTimeAnimation(double seconds) override;

    QLabel* titleTextField = nullptr;
    QLabel* messageTextField = nullptr;
    QProgressBar* progressIndicator = nullptr;
    PressButton* buttonShort = nullptr;
    PressButton* buttonLong = nullptr;

  private:
    bool progress_ = false;
};

class RatePage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr double kSelfCloseSeconds = 60;
    static constexpr const char* kReviewUrl = "https://www.facebook.com/lumvane/reviews";
    explicit RatePage(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNRatePopoverViewController"; }

    void actionNoButton();
    void actionLaterButton();
    void actionRateButton();
    void actionCancelButton();
    void actionReviewButton();
    void updateRate(uint64_t rate);
    uint64_t rate() const { return rate_; }
    bool ratting() const { return ratting_; }
    bool reviewing() const { return reviewing_; }

    QLabel* titleTextField = nullptr;
    QLabel* questionTextField = nullptr;
    QLabel* rateTextField = nullptr;
    QLabel* doneTextField = nullptr;
    QWidget* rateView = nullptr;
    std::vector<QAbstractButton*> stars;
    PressButton* buttonNo = nullptr;
    PressButton* buttonLater = nullptr;
    PressButton* buttonReview = nullptr;
    PressButton* buttonCancel = nullptr;
    PressButton* buttonRate = nullptr;

  protected:
    void willFadeOut() override;

  private:
    uint64_t rate_ = 0;
    bool ratting_ = false;
    bool reviewing_ = false;
};

// Counts quick clicks on the About page's icon: the fourth click, each less than 1 s
// after the one before, opens the debug settings. No Qt here.
class ClickCounter {
  public:
    // True when this click opens the debug settings.
    bool click(double now);

  private:
    uint64_t clickCount_ = 0;
    double lastClick_ = 0;
};

class AboutPage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr const char* kWebSite = "https://lumvane.io";
    static constexpr const char* kPrivacyPolicy = "https://lumvane.io/privacy-policy.html";
    // The debug settings can be asked for this long after the page was made.
    static constexpr double kDebugWindowSeconds = 30;
    explicit AboutPage(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNAboutPopoverViewController"; }

    // Called (once, within kDebugWindowSeconds) when the user asked for the debug settings;
    // the opener shows them.
    void setDebugSettingsRequested(std::function<void()> requested) {
        debugRequested_ = std::move(requested);
    }
    // A click on the icon at `now` (seconds).
    void actionIconImageView(double now);

    QLabel* iconImageView = nullptr;
    QLabel* versionTextField = nullptr;
    PressButton* policyButton = nullptr;
    PressButton* lumvaneIOButton = nullptr;
    PressButton* closeButton = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ClickCounter counter_;
    std::function<void()> debugRequested_;
};

class DebugSettingsPage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr const char* kDefaultBackupFolderName = "Lumvane_backups";
    explicit DebugSettingsPage(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNDebugSettingsPopoverViewController"; }

    // The Desktop's "Lumvane_backups", made when missing.
    static QString defaultBackupFolder();
    void actionEnableCopyBackupSwitch();
    void actionSelectBackupLocationButton();

    Switch* osxExtModeSwitch = nullptr;
    Switch* extExtModeSwitch = nullptr;
    Switch* updateToPrereleaseSwitch = nullptr;
    Switch* enableBLETestintSwitch = nullptr;
    Switch* supportYubiKeySwitch = nullptr;
    Switch* enableCopyBackupSwitch = nullptr;
    QLabel* backupLocationTextField = nullptr;
    PressButton* selectBackupLocationButton = nullptr;
    PressButton* closeButton = nullptr;

  private:
    void showBackupLocation(const QString& path);
};

}  // namespace lumvane

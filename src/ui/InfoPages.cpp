#include "ui/InfoPages.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "idl/settings.h"
#include "runtime/Identifiers.h"
#include "settings/SettingsStore.h"
#include "ui/PageEnvironment.h"
#include "ui/UiTheme.h"

namespace lumvane {

using namespace pagewidgets;

namespace {

// A star the user clicks; drawn lit or unlit.
class StarButton : public QAbstractButton {
  public:
    explicit StarButton(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPolygonF star;
        const QPointF c(16, 16.5);
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 == 0 ? 14.0 : 6.0;
            const double a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        }
        p.setPen(QPen(isChecked() ? UiTheme::yellowColor() : QColor(255, 255, 255, 150), 1.5));
        p.setBrush(isChecked() ? UiTheme::yellowColor() : QColor(Qt::transparent));
        p.drawPolygon(star);
    }
};

}  // namespace

// ---- Guide ----------------------------------------------------------------------------

GuidePage::GuidePage(bool large, QWidget* parent)
    : FadingPage(parent), large_(large) {
    if (large_) setFixedWidth(ui::kPageWidth + 120);
    titleTextField = ui::titleLabel(ui::text("GUIDE_WELCOME_TITLE"), pageBox);
    messageTextField = ui::messageLabel(ui::text("GUIDE_WELCOME_MESSAGE"), pageBox);
    closeButton =
        new PressButton(ui::text("BUTTON_CLOSE"), pageBox, PressButton::Role::Secondary);
    content()->addWidget(titleTextField);
    content()->addWidget(messageTextField);
    content()->addLayout(buttonRow({closeButton}));
    connect(closeButton, &QPushButton::clicked, this, [this] { actionCloseButton(); });
    closeAfter(kSelfCloseSeconds);
}

void GuidePage::updateTitle(const QString& title, const QString& message) {
    if (!title.isEmpty()) titleTextField->setText(title);
    if (!message.isEmpty()) messageTextField->setText(message);
}

void GuidePage::actionCloseButton() {
    userClosed = true;
    closePage();
}

// ---- Message --------------------------------------------------------------------------

MessagePage::MessagePage(QWidget* parent)
    : FadingPage(parent) {
    titleTextField = ui::titleLabel(QString(), pageBox);
    messageTextField = ui::messageLabel(QString(), pageBox);
    progressIndicator = new QProgressBar(pageBox);
    progressIndicator->setTextVisible(false);
    progressIndicator->setRange(0, 0);
    buttonShort = new PressButton(QString(), pageBox, PressButton::Role::Secondary);
    buttonLong = new PressButton(QString(), pageBox, PressButton::Role::Secondary);
    buttonLong->setMinimumWidth(160);
    content()->addWidget(titleTextField);
    content()->addWidget(messageTextField);
    content()->addWidget(progressIndicator);
    content()->addLayout(buttonRow({buttonShort, buttonLong}));
    buttonShort->hide();
    buttonLong->hide();
    progressIndicator->hide();
    connect(buttonShort, &QPushButton::clicked, this, [this] { closePage(); });
    connect(buttonLong, &QPushButton::clicked, this, [this] { closePage(); });
}

void MessagePage::updateTitle(const QString& title, const QString& message,
                                                  const QString& buttonTitle, bool progress) {
    if (!title.isEmpty()) titleTextField->setText(title);
    if (!message.isEmpty()) messageTextField->setText(message);
    if (!buttonTitle.isEmpty()) {
        PressButton* button = buttonTitle.size() < 9 ? buttonShort : buttonLong;
        button->setTitle(buttonTitle);
        button->setAlternateTitle(buttonTitle);
        button->show();
    }
    progressIndicator->setVisible(progress);
    progress_ = progress;
}

void MessagePage::didShowViewControolerWithTimeAnimation(double seconds) {
    FadingPage::didShowViewControolerWithTimeAnimation(seconds);
    // Counted from the showing, so a page kept waiting in the queue is still read. A page
    // with progress stays until it is closed from outside.
    if (!progress_) closeAfter(kSelfCloseSeconds);
}

// ---- Rate -----------------------------------------------------------------------------

RatePage::RatePage(QWidget* parent)
    : FadingPage(parent) {
    titleTextField = ui::titleLabel(ui::text("RATE_TITLE"), pageBox);
    questionTextField = ui::messageLabel(ui::text("RATE_QUESTION"), pageBox);
    rateTextField = ui::messageLabel(ui::text("RATE_STARS"), pageBox);
    doneTextField = ui::messageLabel(ui::text("RATE_DONE"), pageBox);
    rateView = new QWidget(pageBox);
    auto* starRow = new QHBoxLayout(rateView);
    starRow->setContentsMargins(0, 0, 0, 0);
    starRow->setSpacing(6);
    starRow->addStretch(1);
    for (int i = 1; i <= 5; ++i) {
        auto* star = new StarButton(rateView);
        star->setObjectName(QString("star%1").arg(i));
        connect(star, &QAbstractButton::clicked, this, [this, i] { updateRate(i); });
        starRow->addWidget(star);
        stars.push_back(star);
    }
    starRow->addStretch(1);
    buttonNo =
        new PressButton(ui::text("RATE_NO_BUTTON"), pageBox, PressButton::Role::Secondary);
    buttonLater =
        new PressButton(ui::text("RATE_LATER_BUTTON"), pageBox, PressButton::Role::Secondary);
    buttonCancel =
        new PressButton(ui::text("BUTTON_CANCEL"), pageBox, PressButton::Role::Secondary);
    buttonReview = new PressButton(ui::text("RATE_REVIEW_BUTTON"), pageBox);
    buttonRate = new PressButton(ui::text("RATE_RATE_BUTTON"), pageBox);
    content()->addWidget(titleTextField);
    content()->addWidget(questionTextField);
    content()->addWidget(rateTextField);
    content()->addWidget(rateView);
    content()->addWidget(doneTextField);
    content()->addSpacing(4);
    content()->addLayout(
        buttonRow({buttonNo, buttonLater, buttonCancel, buttonRate, buttonReview}));
    for (QWidget* w :
         {static_cast<QWidget*>(rateTextField), rateView, static_cast<QWidget*>(buttonCancel),
          static_cast<QWidget*>(doneTextField), static_cast<QWidget*>(buttonReview)}) {
        w->hide();
    }
    connect(buttonNo, &QPushButton::clicked, this, [this] { actionNoButton(); });
    connect(buttonLater, &QPushButton::clicked, this, [this] { actionLaterButton(); });
    connect(buttonRate, &QPushButton::clicked, this, [this] { actionRateButton(); });
    connect(buttonCancel, &QPushButton::clicked, this, [this] { actionCancelButton(); });
    connect(buttonReview, &QPushButton::clicked, this, [this] { actionReviewButton(); });
    updateRate(0);
    closeAfter(kSelfCloseSeconds);
}

void RatePage::updateRate(uint64_t rate) {
    rate_ = rate;
    for (size_t i = 0; i < stars.size(); ++i) stars[i]->setChecked(i < rate);
}

void RatePage::actionNoButton() {
    ui::environment().recordRate(ui::PageEnvironment::RateRecord::Cancel);
    userClosed = true;
    closePage();
}

void RatePage::actionLaterButton() {
    ui::environment().recordRate(ui::PageEnvironment::RateRecord::Skip);
    userClosed = true;
    closePage();
}

void RatePage::actionRateButton() {
    if (!ratting_) {
        ratting_ = true;
        fadeOutViews({questionTextField, buttonNo, buttonLater}, kFade, [this] {
            fadeInViews({rateTextField, rateView, buttonCancel}, kFade);
        });
        return;
    }
    if (rate_ == 0) return;
    ui::environment().sendRating(static_cast<int64_t>(std::min<uint64_t>(rate_, 5)));
    ui::environment().recordRate(ui::PageEnvironment::RateRecord::Success);
    if (rate_ > 4) {
        ratting_ = false;
        reviewing_ = true;
        fadeOutViews({rateTextField, rateView, buttonRate}, kFade, [this] {
            fadeInViews({doneTextField, buttonReview}, kFade);
        });
    } else {
        userClosed = true;
        closePage();
    }
}

void RatePage::actionCancelButton() {
    if (!reviewing_) ui::environment().recordRate(ui::PageEnvironment::RateRecord::Skip);
    userClosed = true;
    closePage();
}

void RatePage::actionReviewButton() {
    ui::environment().openUrl(kReviewUrl);
    userClosed = true;
    closePage();
}

void RatePage::willFadeOut() {
    // Closed by its own time-out or from outside: ask again later.
    if (!userClosed) ui::environment().recordRate(ui::PageEnvironment::RateRecord::Skip);
}

// ---- About and debug settings ---------------------------------------------------------

bool ClickCounter::click(double now) {
    bool opens = false;
    if (lastClick_ > 0) {
        clickCount_ = now - lastClick_ < 1.0 ? clickCount_ + 1 : 0;
        if (clickCount_ == 3) {
            clickCount_ = 0;
            opens = true;
        }
    }
    lastClick_ = now;
    return opens;
}

namespace {

QPixmap appIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(UiTheme::lightGreenColor());
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(22, 16), QPointF(22, 46));
    p.drawLine(QPointF(22, 46), QPointF(44, 46));
    return pixmap;
}

}  // namespace

AboutPage::AboutPage(QWidget* parent)
    : FadingPage(parent) {
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    iconImageView = new QLabel(pageBox);
    iconImageView->setPixmap(appIcon());
    iconImageView->installEventFilter(this);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(ui::titleLabel(ui::text("ABOUT_TITLE"), pageBox));
    versionTextField = ui::messageLabel(QString(), pageBox);
    titles->addWidget(versionTextField);
    header->addWidget(iconImageView, 0, Qt::AlignTop);
    header->addLayout(titles, 1);
    content()->addLayout(header);
    content()->addWidget(ui::messageLabel(ui::text("ABOUT_MESSAGE"), pageBox));
    policyButton = new PressButton(ui::text("ABOUT_PRIVACY"), pageBox);
    lumvaneIOButton = new PressButton(ui::text("ABOUT_WEBSITE"), pageBox);
    for (PressButton* link : {policyButton, lumvaneIOButton}) {
        link->setProperty("role", "link");
        link->setTextColor(UiTheme::lightBlueColor());
        link->setAlternateTextColor(UiTheme::redColor());
    }
    closeButton =
        new PressButton(ui::text("BUTTON_CLOSE"), pageBox, PressButton::Role::Secondary);
    auto* row = new QHBoxLayout;
    row->addWidget(lumvaneIOButton);
    row->addWidget(policyButton);
    row->addStretch(1);
    row->addWidget(closeButton);
    content()->addLayout(row);
    connect(policyButton, &QPushButton::clicked, this, [this] {
        ui::environment().openUrl(kPrivacyPolicy);
        closePage();
    });
    connect(lumvaneIOButton, &QPushButton::clicked, this, [this] {
        ui::environment().openUrl(kWebSite);
        closePage();
    });
    connect(closeButton, &QPushButton::clicked, this, [this] { closePage(); });
    ui::afterSeconds(this, kDebugWindowSeconds, [this] { debugRequested_ = nullptr; });

    SettingsStore* s = settings();
    const bool extended = s && s->osxExtendedMode();
    const QString version =
        s && s->appVersion() ? QString::fromStdString(*s->appVersion()) : ui::environment().version;
    versionTextField->setText(
        ui::text(extended ? "TEXTFIELD_VERSION_EXTENDED" : "TEXTFIELD_VERSION").arg(version));
}

void AboutPage::actionIconImageView(double now) {
    if (counter_.click(now) && debugRequested_) {
        auto requested = std::move(debugRequested_);
        debugRequested_ = nullptr;
        requested();
    }
}

bool AboutPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == iconImageView && event->type() == QEvent::MouseButtonPress) {
        actionIconImageView(QDateTime::currentMSecsSinceEpoch() / 1000.0);
        return true;
    }
    return FadingPage::eventFilter(watched, event);
}

QString DebugSettingsPage::defaultBackupFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString folder = QDir(desktop).filePath(kDefaultBackupFolderName);
    QDir().mkpath(folder);
    return folder;
}

DebugSettingsPage::DebugSettingsPage(QWidget* parent)
    : FadingPage(parent) {
    content()->addWidget(ui::titleLabel(ui::text("DEBUG_TITLE"), pageBox));
    auto* switches = box(pageBox);
    auto* grid = new QGridLayout(switches);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setVerticalSpacing(8);
    SettingsStore* s = settings();
    struct Row {
        const char* key;
        Switch** sw;
        bool (SettingsStore::*get)();
        void (SettingsStore::*set)(bool);
    };
    const Row rows[] = {
        {"DEBUG_EXTENDED_MODE", &osxExtModeSwitch, &SettingsStore::osxExtendedMode,
         &SettingsStore::setOsxExtendedMode},
        {"DEBUG_EXT_EXTENDED_MODE", &extExtModeSwitch, &SettingsStore::extensionExtendedMode,
         &SettingsStore::setExtensionExtendedMode},
        {"DEBUG_PRERELEASE", &updateToPrereleaseSwitch, &SettingsStore::updateToPrerelease,
         &SettingsStore::setUpdateToPrerelease},
        {"DEBUG_BLE_TESTING", &enableBLETestintSwitch, &SettingsStore::enableBLETesting,
         &SettingsStore::setEnableBLETesting},
        {"DEBUG_YUBIKEY", &supportYubiKeySwitch, &SettingsStore::supportYubiKey,
         &SettingsStore::setSupportYubiKey},
    };
    int r = 0;
    for (const Row& row : rows) {
        *row.sw = new Switch(switches);
        (*row.sw)->setChecked(s && (s->*row.get)());
        addSwitchRow(grid, r++, ui::text(row.key), *row.sw);
        Switch* sw = *row.sw;
        auto set = row.set;
        connect(sw, &QAbstractButton::clicked, this, [this, sw, set] {
            if (SettingsStore* st = settings()) (st->*set)(sw->isChecked());
            if (sw == osxExtModeSwitch) supportYubiKeySwitch->setEnabled(sw->isChecked());
        });
    }
    supportYubiKeySwitch->setEnabled(osxExtModeSwitch->isChecked());
    content()->addWidget(switches);

    auto* backup = box(pageBox);
    auto* backupLayout = new QGridLayout(backup);
    backupLayout->setContentsMargins(12, 10, 12, 10);
    enableCopyBackupSwitch = new Switch(backup);
    addSwitchRow(backupLayout, 0, ui::text("DEBUG_COPY_BACKUP"), enableCopyBackupSwitch);
    backupLocationTextField = ui::messageLabel(QString(), backup);
    backupLocationTextField->setMinimumHeight(24);
    selectBackupLocationButton =
        new PressButton(ui::text("BUTTON_CHOOSE"), backup, PressButton::Role::Secondary);
    backupLayout->addWidget(backupLocationTextField, 1, 0);
    backupLayout->addWidget(selectBackupLocationButton, 1, 1);
    content()->addWidget(backup);
    closeButton =
        new PressButton(ui::text("BUTTON_CLOSE"), pageBox, PressButton::Role::Secondary);
    content()->addLayout(buttonRow({closeButton}));
    connect(enableCopyBackupSwitch, &QAbstractButton::clicked, this,
            [this] { actionEnableCopyBackupSwitch(); });
    connect(selectBackupLocationButton, &QPushButton::clicked, this,
            [this] { actionSelectBackupLocationButton(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { closePage(); });

    const auto alt = s ? s->altBackupLocation() : std::nullopt;
    enableCopyBackupSwitch->setChecked(alt.has_value() && !alt->empty());
    showBackupLocation(enableCopyBackupSwitch->isChecked() ? QString::fromStdString(*alt)
                                                           : QString());
}

void DebugSettingsPage::showBackupLocation(const QString& path) {
    backupLocationTextField->setText(QDir::toNativeSeparators(path));
    backupLocationTextField->setProperty("path", path);
    const bool on = enableCopyBackupSwitch->isChecked();
    backupLocationTextField->setEnabled(on);
    selectBackupLocationButton->setEnabled(on);
}

void DebugSettingsPage::actionEnableCopyBackupSwitch() {
    SettingsStore* s = settings();
    if (enableCopyBackupSwitch->isChecked()) {
        const QString folder = defaultBackupFolder();
        if (s) s->setAltBackupLocation(folder.toStdString());
        showBackupLocation(folder);
    } else {
        if (s) s->setAltBackupLocation(std::nullopt);
        showBackupLocation({});
    }
}

void DebugSettingsPage::actionSelectBackupLocationButton() {
    ui::FileQuestion q;
    q.kind = ui::FileQuestion::Kind::Folder;
    q.title = ui::text("DEBUG_BACKUP_PANEL_TITLE");
    q.directory = backupLocationTextField->property("path").toString();
    auto folder = ui::environment().chooseFile(this, q);
    if (!folder || *folder == q.directory) return;
    QDir().mkpath(*folder);
    if (SettingsStore* s = settings()) s->setAltBackupLocation(folder->toStdString());
    showBackupLocation(*folder);
}

}  // namespace lumvane

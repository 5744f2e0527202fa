#include "ui/PageWidgets.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "idl/settings.h"
#include "runtime/Identifiers.h"
#include "runtime/log/Log.h"
#include "settings/SettingsStore.h"
#include "ui/PageEnvironment.h"
#include "ui/UiTheme.h"

namespace lumvane {

namespace pagewidgets {

QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons) {
    auto* row = new QHBoxLayout;
    row->setSpacing(ui::kPageSpacing);
    row->addStretch(1);
    for (QWidget* b : buttons) row->addWidget(b);
    return row;
}

QString fromStd(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

QFrame* box(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("role", "box");
    return frame;
}

SettingsStore* settings() {
    return ui::environment().settings;
}

// The switches of a page, row by row: a label and its switch on the right.
void addSwitchRow(QGridLayout* grid, int row, const QString& label, Switch* sw) {
    grid->setColumnStretch(0, 1);
    grid->addWidget(ui::messageLabel(label), row, 0);
    grid->addWidget(sw, row, 1, Qt::AlignRight);
}

}  // namespace pagewidgets

using namespace pagewidgets;

// ---- Fading page ----------------------------------------------------------------------

FadingPage::FadingPage(QWidget* parent) : PopoverPage(parent) {
    setObjectName("page");
    ui::applyPageStyle(this);
    setFixedWidth(ui::kPageWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pageBox = new QFrame(this);
    // The box, not the first text field, takes the focus when the window opens: a field
    // that takes the focus counts as the user's touch.
    pageBox->setFocusPolicy(Qt::StrongFocus);
    auto* box = new QVBoxLayout(pageBox);
    box->setContentsMargins(ui::kPageMargin, ui::kPageMargin, ui::kPageMargin, ui::kPageMargin);
    box->setSpacing(ui::kPageSpacing);
    outer->addWidget(pageBox);
    pageBox->installEventFilter(this);
    // Shown by the fade-in once the page is on screen.
    pageBox->hide();
}

QVBoxLayout* FadingPage::content() const {
    return static_cast<QVBoxLayout*>(pageBox->layout());
}

bool FadingPage::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) fitHostLater();
    return PopoverPage::event(event);
}

bool FadingPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pageBox && event->type() == QEvent::LayoutRequest) fitHostLater();
    return PopoverPage::eventFilter(watched, event);
}

void FadingPage::fitHostLater() {
    if (fitPending_) return;
    fitPending_ = true;
    // Once the layouts have settled.
    QMetaObject::invokeMethod(
        this,
        [this] {
            fitPending_ = false;
            fitHostToContent();
        },
        Qt::QueuedConnection);
}

void FadingPage::fitHostToContent() {
    // Only while shown: once its hiding has started the window may go at any time.
    PopoverHost* host = delegate() ? parentPopoverController() : nullptr;
    if (!host) return;
    const QSize wanted(width(),
                       heightForWidth(width()) > 0 ? heightForWidth(width()) : sizeHint().height());
    if (host->contentSize() != wanted) host->setContentSize(wanted);
}

QList<QWidget*> FadingPage::fadingViews() const {
    QList<QWidget*> views{pageBox};
    views.append(extraFadingViews);
    return views;
}

void FadingPage::didShowViewControolerWithTimeAnimation(double seconds) {
    LV_LOG_DEBUG(kTag, "{} shown", identifier().toStdString());
    fadeInViews({pageBox}, seconds, [this] { didFadeIn(); });
}

void FadingPage::willHideViewControolerWithTimeAnimation(double seconds) {
    LV_LOG_DEBUG(kTag, "{} hides", identifier().toStdString());
    willFadeOut();
    fadeOutViews(fadingViews(), seconds, [this] {
        if (!userClosed) closedWithoutAnswer();
    });
}

// ---- Site icon ------------------------------------------------------------------------

SiteIconView::SiteIconView(QWidget* parent) : QLabel(parent) {
    setFixedSize(44, 44);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(
        "background: rgb(242,242,245); border: 1px solid rgb(204,204,204); border-radius: 8px;");
}

void SiteIconView::showSite(const std::string& siteUrl) {
    if (!Identifiers::validateUrl(siteUrl)) {
        clear();
        return;
    }
    QPointer<SiteIconView> self(this);
    UiTheme::faviconBySiteUrl(siteUrl, [self](const QPixmap& icon) {
        if (self) {
            self->setPixmap(icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    });
}

}  // namespace lumvane

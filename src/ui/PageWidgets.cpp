#include "ui/PageWidgets.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "idl/settings.h"
#include "runtime/TBNUtil.h"
#include "runtime/log/TBNLogger.h"
#include "settings/TBNSettings.h"
#include "ui/PageEnvironment.h"
#include "ui/TBNUIHelper.h"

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

TBNSettings* settings() {
    return ui::environment().settings;
}

// The switches of a page, row by row: a label and its switch on the right.
void addSwitchRow(QGridLayout* grid, int row, const QString& label, TBNSwitch* sw) {
    grid->setColumnStretch(0, 1);
    grid->addWidget(ui::messageLabel(label), row, 0);
    grid->addWidget(sw, row, 1, Qt::AlignRight);
}

}  // namespace pagewidgets

using namespace pagewidgets;

// ---- Fading page ----------------------------------------------------------------------

TBNFadingPage::TBNFadingPage(QWidget* parent) : TBNPopoverViewController(parent) {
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

QVBoxLayout* TBNFadingPage::content() const {
    return static_cast<QVBoxLayout*>(pageBox->layout());
}

bool TBNFadingPage::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) fitHostLater();
    return TBNPopoverViewController::event(event);
}

bool TBNFadingPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pageBox && event->type() == QEvent::LayoutRequest) fitHostLater();
    return TBNPopoverViewController::eventFilter(watched, event);
}

void TBNFadingPage::fitHostLater() {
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

void TBNFadingPage::fitHostToContent() {
    // Only while shown: once its hiding has started the window may go at any time.
    TBNPopoverHost* host = delegate() ? parentPopoverController() : nullptr;
    if (!host) return;
    const QSize wanted(width(),
                       heightForWidth(width()) > 0 ? heightForWidth(width()) : sizeHint().height());
    if (host->contentSize() != wanted) host->setContentSize(wanted);
}

QList<QWidget*> TBNFadingPage::fadingViews() const {
    QList<QWidget*> views{pageBox};
    views.append(extraFadingViews);
    return views;
}

void TBNFadingPage::didShowViewControolerWithTimeAnimation(double seconds) {
    TBN_LOG_DEBUG(kTag, "{} shown", identifier().toStdString());
    fadeInViews({pageBox}, seconds, [this] { didFadeIn(); });
}

void TBNFadingPage::willHideViewControolerWithTimeAnimation(double seconds) {
    TBN_LOG_DEBUG(kTag, "{} hides", identifier().toStdString());
    willFadeOut();
    fadeOutViews(fadingViews(), seconds, [this] {
        if (!userClosed) closedWithoutAnswer();
    });
}

// ---- Site icon ------------------------------------------------------------------------

TBNSiteIconView::TBNSiteIconView(QWidget* parent) : QLabel(parent) {
    setFixedSize(44, 44);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(
        "background: rgb(242,242,245); border: 1px solid rgb(204,204,204); border-radius: 8px;");
}

void TBNSiteIconView::showSite(const std::string& siteUrl) {
    if (!TBNUtil::validateUrl(siteUrl)) {
        clear();
        return;
    }
    QPointer<TBNSiteIconView> self(this);
    TBNUIHelper::faviconBySiteUrl(siteUrl, [self](const QPixmap& icon) {
        if (self) {
            self->setPixmap(icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    });
}

}  // namespace lumvane

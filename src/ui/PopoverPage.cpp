#include "ui/PopoverPage.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

#include "runtime/log/Log.h"
#include "ui/PageSupport.h"

namespace lumvane {

namespace {
constexpr const char* kTag = "ui|popover";

// The opacity effect of a view, made on first use.
QGraphicsOpacityEffect* opacityOf(QWidget* view) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    return effect;
}

void animate(QWidget* view, double from, double to, double seconds) {
    auto* effect = opacityOf(view);
    effect->setOpacity(from);
    auto* animation = new QPropertyAnimation(effect, "opacity", view);
    animation->setDuration(static_cast<int>(std::max(0.0, seconds) * 1000));
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setEasingCurve(QEasingCurve::InQuad);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

PopoverPage::PopoverPage(QWidget* parent) : QWidget(parent) {}

PopoverPage::~PopoverPage() = default;

bool PopoverPage::isPriorityViewController() const {
    return false;
}

void PopoverPage::setDelegate(PopoverPageDelegate* delegate) {
    delegate_ = delegate;
}

PopoverPageDelegate* PopoverPage::delegate() const {
    return delegate_;
}

void PopoverPage::setParentPopoverController(PopoverHost* host) {
    host_ = host;
    if (host_) defaultContentSize_ = host_->contentSize();
}

PopoverHost* PopoverPage::parentPopoverController() const {
    return host_;
}

QSize PopoverPage::defaultContentSize() const {
    return defaultContentSize_;
}

void PopoverPage::setDefaultContentSize(const QSize& size) {
    defaultContentSize_ = size;
}

void PopoverPage::closePage() {
    LV_LOG_DEBUG(kTag, "{} asks to close", identifier().toStdString());
    if (delegate_) delegate_->popoverViewControllerWillClose(this);
}

void PopoverPage::closeAfter(double seconds) {
    // The delegate is read when the time has come: a page whose hiding has started by
    // then has none, and its late close cannot reach the page shown after it.
    ui::afterSeconds(this, seconds, [this] {
        if (delegate_) delegate_->popoverViewControllerWillClose(this);
    });
}

void PopoverPage::reduceContentHeightOfValue(double value) {
    if (!host_) return;
    host_->setContentSize(
        QSize(defaultContentSize_.width(), defaultContentSize_.height() - static_cast<int>(value)));
}

void PopoverPage::increaseContentHeightOfValue(double) {
    if (host_) host_->setContentSize(defaultContentSize_);
}

void PopoverPage::didShowViewControolerWithTimeAnimation(double) {}

void PopoverPage::willHideViewControolerWithTimeAnimation(double) {}

void PopoverPage::fadeInViews(const QList<QWidget*>& views, double seconds,
                                           std::function<void()> completion) {
    QList<QPointer<QWidget>> guarded;
    for (QWidget* view : views) {
        if (!view) continue;
        view->hide();
        animate(view, 0.0, 1.0, seconds);
        view->show();
        guarded.append(view);
    }
    ui::afterSeconds(this, seconds, [guarded, completion = std::move(completion)] {
        for (const auto& view : guarded) {
            if (!view) continue;
            // Effects nested in effects paint badly: a view carries one only while it fades.
            view->setGraphicsEffect(nullptr);
            view->show();
        }
        if (completion) completion();
    });
}

void PopoverPage::fadeOutViews(const QList<QWidget*>& views, double seconds,
                                            std::function<void()> completion) {
    QList<QPointer<QWidget>> guarded;
    for (QWidget* view : views) {
        if (!view) continue;
        view->show();
        animate(view, 1.0, 0.0, seconds);
        guarded.append(view);
    }
    ui::afterSeconds(this, seconds, [guarded, completion = std::move(completion)] {
        for (const auto& view : guarded) {
            if (!view) continue;
            view->hide();
            view->setGraphicsEffect(nullptr);
        }
        if (completion) completion();
    });
}

}  // namespace lumvane

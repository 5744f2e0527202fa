#pragma once
// What every popover page is built from: the fading page with its content box, the
// site icon, and the small helpers the pages share. Main (GUI) thread only.
#include <QFrame>
#include <QLabel>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/UIService.h"
#include "ui/Controls.h"
#include "ui/PageSupport.h"
#include "ui/PopoverPage.h"

class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace lumvane {

class SettingsStore;

// A page with a content box that fades in when shown and out when hidden.
class FadingPage : public PopoverPage {
    Q_OBJECT
  public:
    explicit FadingPage(QWidget* parent = nullptr);
    void didShowViewControolerWithTimeAnimation(double seconds) override;
    void willHideViewControolerWithTimeAnimation(double seconds) override;

    QFrame* pageBox = nullptr;
    // Set when one of the page's own buttons ended it.
    bool userClosed = false;

    // Gives the hosting window the page's size when a part of the page came or went.
    void fitHostToContent();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The box's layout, for the page's content.
    QVBoxLayout* content() const;
    // After the fade-in.
    virtual void didFadeIn() {}
    // When the hiding starts, before the fade-out.
    virtual void willFadeOut() {}
    // After the fade-out, when no button of the page ended it.
    virtual void closedWithoutAnswer() {}
    QList<QWidget*> fadingViews() const;
    QList<QWidget*> extraFadingViews;

  private:
    void fitHostLater();
    bool fitPending_ = false;
};

// The site's icon in a light rounded square.
class SiteIconView : public QLabel {
    Q_OBJECT
  public:
    explicit SiteIconView(QWidget* parent = nullptr);
    void showSite(const std::string& siteUrl);
};

// Shared by the pages' own files.
namespace pagewidgets {

inline constexpr const char* kTag = "ui|popover";
inline constexpr double kFade = 0.3;

QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons);
QString fromStd(const std::optional<std::string>& text);
QFrame* box(QWidget* parent);
SettingsStore* settings();
// The switches of a page, row by row: a label and its switch on the right.
void addSwitchRow(QGridLayout* grid, int row, const QString& label, Switch* sw);

}  // namespace pagewidgets

}  // namespace lumvane

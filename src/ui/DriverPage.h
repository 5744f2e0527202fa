#pragma once
// The security-key driver set-up page. Main (GUI) thread only.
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

namespace lumvane {

class InstallDriverPage : public FadingPage {
    Q_OBJECT
  public:
    static constexpr double kDoneCloseSeconds = 5;
    explicit InstallDriverPage(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNInstallDriverPopoverViewController"; }

    void setViewType(InstallDriverViewType type);
    InstallDriverViewType viewType() const { return viewType_; }
    // Runs once when the page goes away, whatever happened there.
    void setClosed(UIService::Closed closed) {
        closed_.setReply([closed](auto) {
            if (closed) closed();
        });
    }

    void actionInstallButton();
    void actionCancelButton();
    bool working() const { return working_; }

    QLabel* titleTextField = nullptr;
    QLabel* messageTextField = nullptr;
    QLabel* updatedTextField = nullptr;
    PressButton* cancelButton = nullptr;
    PressButton* installButton = nullptr;
    PressButton* closeButton = nullptr;

  protected:
    void closedWithoutAnswer() override { closed_.give(true); }

  private:
    void finished(const std::string& error);

    InstallDriverViewType viewType_ = InstallDriverViewType::Install;
    bool working_ = false;
    ui::PageAnswer<bool> closed_;
};

}  // namespace lumvane

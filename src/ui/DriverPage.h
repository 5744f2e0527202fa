#pragma once
// The security-key driver set-up page. Main (GUI) thread only.
#include <QLabel>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/TBNUIService.h"
#include "ui/Controls.h"
#include "ui/PageSupport.h"
#include "ui/PageWidgets.h"
#include "ui/TBNPopoverViewController.h"

namespace lumvane {

class TBNInstallDriverPopoverViewController : public TBNFadingPage {
    Q_OBJECT
  public:
    static constexpr double kDoneCloseSeconds = 5;
    explicit TBNInstallDriverPopoverViewController(QWidget* parent = nullptr);
    QString identifier() const override { return "TBNInstallDriverPopoverViewController"; }

    void setViewType(TBNInstallDriverViewType type);
    TBNInstallDriverViewType viewType() const { return viewType_; }
    // Runs once when the page goes away, whatever happened there.
    void setClosed(TBNUIServiceProtocol::Closed closed) {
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
    TBNPressButton* cancelButton = nullptr;
    TBNPressButton* installButton = nullptr;
    TBNPressButton* closeButton = nullptr;

  protected:
    void closedWithoutAnswer() override { closed_.give(true); }

  private:
    void finished(const std::string& error);

    TBNInstallDriverViewType viewType_ = TBNInstallDriverViewType::Install;
    bool working_ = false;
    ui::PageAnswer<bool> closed_;
};

}  // namespace lumvane

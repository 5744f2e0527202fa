#pragma once
// What the application shell needs of the user interface. Main (GUI) thread only
// unless said otherwise.
#include <memory>
#include <string>

#include "core/service/UIService.h"
#include "ui/PopoverPage.h"

namespace lumvane {

class ApplicationService;

namespace ui {

// A new page by its identifier ("TBNAboutPopoverViewController",
// "TBNGuidePopoverLargeViewController", ...); nullptr for an identifier we do not know.
std::shared_ptr<PopoverPage> popoverAtName(const std::string& identifier);

// The application service's questions and pages, shown through `presenter`.
std::shared_ptr<UIService> makePopoverUIService(
    std::shared_ptr<PopoverPresenter> presenter);

// The QR pairing window (one at a time; a second call raises the open one).
void showQRCodeWindow(std::shared_ptr<ApplicationService> service);

}  // namespace ui
}  // namespace lumvane

// The page factory: a new page for each opening, by the page's identifier.
#include <functional>
#include <map>

#include "ui/Pages.h"
#include "ui/UserInterface.h"

namespace lumvane::ui {

namespace {

using Maker = std::function<PopoverPage*()>;

template <class Page>
Maker make() {
    return [] { return new Page(); };
}

const std::map<std::string, Maker>& makers() {
    static const std::map<std::string, Maker> table = {
        {"TBNChooseAccountPopoverViewController", make<ChooseAccountPage>()},
        {"TBNSaveAccountPopoverViewController", make<SaveAccountPage>()},
        {"TBNBackupDatabasePopoverViewController", make<BackupDatabasePage>()},
        {"TBNRestoreDatabasePopoverViewController",
         make<RestoreDatabasePage>()},
        {"TBNGuidePopoverViewController", [] { return new GuidePage(false); }},
        {"TBNGuidePopoverLargeViewController",
         [] { return new GuidePage(true); }},
        {"TBNMessagePopoverViewController", make<MessagePage>()},
        {"TBNInstallDriverPopoverViewController", make<InstallDriverPage>()},
        {"TBNRatePopoverViewController", make<RatePage>()},
        {"TBNPasswordGeneratorPopoverViewController",
         make<PasswordGeneratorPage>()},
        {"TBNPasswordGeneratorV2PopoverViewController",
         make<PasswordGeneratorV2Page>()},
        {"TBNAboutPopoverViewController", make<AboutPage>()},
        {"TBNDebugSettingsPopoverViewController", make<DebugSettingsPage>()},
        {"TBNPairDevicePopoverViewController", make<PairDevicePage>()},
    };
    return table;
}

}  // namespace

std::shared_ptr<PopoverPage> popoverAtName(const std::string& identifier) {
    auto it = makers().find(identifier);
    if (it == makers().end()) return nullptr;
    // Pages are deleted on the GUI thread whoever drops the last reference.
    return std::shared_ptr<PopoverPage>(
        it->second(), [](PopoverPage* page) { page->deleteLater(); });
}

}  // namespace lumvane::ui

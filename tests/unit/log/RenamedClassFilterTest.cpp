// A log filter stored while classes had their former names still selects those classes:
// the names are mapped to the current ones where the filter is set.
#include <gtest/gtest.h>

#include "runtime/log/RenamedClasses.h"
#include "runtime/log/LogFilter.h"
#include "runtime/log/Log.h"

namespace lumvane {
namespace {

bool passes(LogFilter& filter, const char* function) {
    LogRecord r;
    r.flag = 4;
    r.message = "text";
    r.function = function;
    r.tag = LogTag::tagWithTags("core", LogKindMessage);
    if (auto* t = dynamic_cast<const LogTag*>(r.tag.get())) r.context = t->logType();
    return filter.formatLogMessage(r).has_value();
}

TEST(RenamedClassFilterTest, FormerNamesMapToCurrentOnes) {
    struct Case {
        const char* stored;
        const char* current;
    };
    const Case cases[] = {
        {"TBNService", "ApplicationService"},
        {"TBNThriftRemoteMobileSevice", "RemotePhoneService"},
        {"BLECDataManager", "ChunkCodec"},
        {"TBNGetLoginDataRequest", "wire::GetLoginDataRequest"},
        {"Unknown", "Unknown"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(currentClassName(c.stored), std::string(c.current)) << c.stored;
    }
}

TEST(RenamedClassFilterTest, StoredFilterWithFormerNamesSelectsRenamedClasses) {
    for (bool enabled : {true, false}) {
        LogFilter filter;
        if (enabled) {
            filter.setFilterEnabledClasses({"TBNService", "BLECDataManager"});
        } else {
            filter.addDisabledClassToFilter("TBNService");
            filter.addDisabledClassToFilter("BLECDataManager");
        }
        const std::string service = std::string("ApplicationService") + "::start";
        const std::string codec = std::string("ChunkCodec") + "::split";
        EXPECT_EQ(passes(filter, service.c_str()), enabled);
        EXPECT_EQ(passes(filter, codec.c_str()), enabled);
        EXPECT_EQ(passes(filter, "PopoverQueue::show"), !enabled);
    }
    LogFilter filter;
    filter.addEnabledClassToFilter("TBNService");
    filter.removeEnabledClassFromFilter("TBNService");
    EXPECT_TRUE(filter.filterEnabledClasses().empty());
}

}  // namespace
}  // namespace lumvane

// The entry point: level mask, tags, the record handed to the dispatcher, macros and
// the function text they pass.
#include "runtime/log/Log.h"

#include <gtest/gtest.h>

#include "LogTestSupport.h"

namespace lumvane {
namespace {

using testing::CapturingLogger;
using testing::FixedLogEnvironment;
using testing::fixedTime;

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedMask_ = Log::maxLevel();
        LogDispatcher::sharedInstance().removeAllLoggers();
        LogDispatcher::sharedInstance().addLogger(capture_);
    }
    void TearDown() override {
        LogDispatcher::sharedInstance().flush();
        LogDispatcher::sharedInstance().removeAllLoggers();
        Log::setMaxLevel(savedMask_);
    }
    std::vector<LogRecord> written() {
        LogDispatcher::sharedInstance().flush();
        return capture_->records();
    }

    std::shared_ptr<CapturingLogger> capture_ = std::make_shared<CapturingLogger>();
    uint64_t savedMask_ = 0;
};

TEST(LogInitial, SharedMaskIsInfoUntilSomebodySetsIt) {
    EXPECT_EQ(Log::maxLevel(), 7u);
    EXPECT_EQ(LogRegistry::maxLevel(), 7u);
    EXPECT_EQ(&Log::shared(), &Log::shared());
}

TEST_F(LogTest, FlagPassesOnlyWhenAllItsBitsLieInTheMask) {
    struct Case {
        uint64_t mask;
        uint64_t flag;
        bool written;
    };
    const Case cases[] = {
        {7, 1, true},    {7, 2, true},  {7, 4, true},   {7, 8, false},  {7, 16, false},
        {7, 0, true},    {7, 6, true},  {7, 12, false}, {0, 0, true},   {0, 1, false},
        {0, 2, false},   {0, 4, false}, {0, 8, false},  {0, 16, false}, {31, 16, true},
        {15, 16, false}, {15, 8, true},
    };
    for (const Case& c : cases) {
        LogRegistry::setMaxLevel(c.mask);
        EXPECT_EQ(Log::maxLevel(), c.mask);
        size_t before = written().size();
        Log::log(true, c.flag, LogTag::messageTag(), "f.cpp", "F::g", 1, "line {}",
                       c.flag);
        EXPECT_EQ(written().size() - before, c.written ? 1u : 0u)
            << "mask " << c.mask << " flag " << c.flag;
    }
}

TEST_F(LogTest, DisabledCallDoesNotEvaluateItsArguments) {
    Log::setMaxLevel(kLogLevelInfo);
    int evaluated = 0;
    auto costly = [&evaluated] {
        ++evaluated;
        return 42;
    };
    LV_LOG_DEBUG("core", "value {}", costly());
    LV_LOG_VERBOSE_VALUE("core", evaluated);
    EXPECT_EQ(evaluated, 0);
    LV_LOG_INFO("core", "value {}", costly());
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(written().size(), 1u);
    EXPECT_EQ(written()[0].message, "value 42");
}

TEST_F(LogTest, RecordCarriesTheCallAndTheMoment) {
    FixedLogEnvironment env(fixedTime(), {"12", "main", "io.lumvane.queue"});
    auto tag = LogTag::methodEndTagWithTags("core|thrift", "ctx");
    Log::log(false, kLogFlagWarning, tag, "src/a.cpp", "A::run", 77, "n={}", 5);
    auto records = written();
    ASSERT_EQ(records.size(), 1u);
    const LogRecord& r = records[0];
    EXPECT_EQ(r.message, "n=5");
    EXPECT_EQ(r.level, 31u);
    EXPECT_EQ(r.flag, 2u);
    EXPECT_EQ(r.context, 2u);
    EXPECT_EQ(r.file, "src/a.cpp");
    EXPECT_EQ(r.function, "A::run");
    EXPECT_EQ(r.line, 77u);
    EXPECT_EQ(r.tag.get(), tag.get());
    EXPECT_EQ(r.options, 0u);
    EXPECT_EQ(r.timestamp, fixedTime());
    EXPECT_EQ(r.threadNumber, "12");
    EXPECT_EQ(r.threadName, "main");
    EXPECT_EQ(r.queueLabel, "io.lumvane.queue");
}

TEST_F(LogTest, AbsentFormatFileAndFunction) {
    Log::setMaxLevel(kLogLevelVerbose);
    Log::log(true, kLogFlagError, LogTag::messageTag(), "f", "g", 1, nullptr);
    Log::logText(true, kLogFlagError, LogTag::messageTag(), "f", "g", 1, std::nullopt);
    EXPECT_TRUE(written().empty());

    Log::log(true, kLogFlagError, LogTag::messageTag(), nullptr, nullptr, 3, "x");
    // An absent tag is passed on as it is; the filter and the formatter drop it later.
    Log::logText(true, kLogFlagInfo, nullptr, "file", "fn", 4, "y");
    auto records = written();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].file, "");
    EXPECT_EQ(records[0].function, "");
    EXPECT_EQ(records[1].tag, nullptr);
    EXPECT_EQ(records[1].context, 0u);
}

TEST(LogTagTest, TagsStringIsSplitAtBars) {
    struct Case {
        const char* tags;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"core", {"core"}},
        {"core|thrift|blec", {"core", "thrift", "blec"}},
        {"core||blec", {"core", "", "blec"}},
        {"|", {"", ""}},
        {"core|", {"core", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogTag::messageTagWithTags(c.tags)->logTags(), c.expected) << c.tags;
    }
}

TEST(LogTagTest, ConstructorsSetKindTagsAndContext) {
    using Make0 = LogTagPtr (*)();
    using Make1 = LogTagPtr (*)(std::string_view);
    using Make2 = LogTagPtr (*)(std::string_view, std::string_view);
    struct Family {
        uint64_t kind;
        Make0 plain;
        Make1 withTags;
        Make1 withContext;
        Make2 withBoth;
    };
    const Family families[] = {
        {0, &LogTag::messageTag, &LogTag::messageTagWithTags,
         &LogTag::messageTagWithContext, &LogTag::messageTagWithTags},
        {1, &LogTag::methodBeginTag, &LogTag::methodBeginTagWithTags,
         &LogTag::methodBeginTagWithContext, &LogTag::methodBeginTagWithTags},
        {2, &LogTag::methodEndTag, &LogTag::methodEndTagWithTags,
         &LogTag::methodEndTagWithContext, &LogTag::methodEndTagWithTags},
        {3, &LogTag::methodAltEndTag, &LogTag::methodAltEndTagWithTags,
         &LogTag::methodAltEndTagWithContext, &LogTag::methodAltEndTagWithTags},
        {4, &LogTag::methodFailTag, &LogTag::methodFailTagWithTags,
         &LogTag::methodFailTagWithContext, &LogTag::methodFailTagWithTags},
        {5, &LogTag::timeBeginTag, &LogTag::timeBeginTagWithTags,
         &LogTag::timeBeginTagWithContext, &LogTag::timeBeginTagWithTags},
        {6, &LogTag::timeEndTag, &LogTag::timeEndTagWithTags,
         &LogTag::timeEndTagWithContext, &LogTag::timeEndTagWithTags},
        {7, &LogTag::valueTag, &LogTag::valueTagWithTags, &LogTag::valueTagWithContext,
         &LogTag::valueTagWithTags},
    };
    const std::vector<std::string> tags{"core", "thrift", "blec"};
    for (const Family& f : families) {
        SCOPED_TRACE(f.kind);
        auto plain = f.plain();
        EXPECT_EQ(plain->logType(), f.kind);
        EXPECT_TRUE(plain->logTags().empty());
        EXPECT_EQ(plain->context(), "");
        auto withTags = f.withTags("core|thrift|blec");
        EXPECT_EQ(withTags->logType(), f.kind);
        EXPECT_EQ(withTags->logTags(), tags);
        EXPECT_EQ(withTags->context(), "");
        auto withContext = f.withContext("ctx");
        EXPECT_EQ(withContext->logType(), f.kind);
        EXPECT_TRUE(withContext->logTags().empty());
        EXPECT_EQ(withContext->context(), "ctx");
        auto both = f.withBoth("core|thrift|blec", "ctx");
        EXPECT_EQ(both->logType(), f.kind);
        EXPECT_EQ(both->logTags(), tags);
        EXPECT_EQ(both->context(), "ctx");
    }
    EXPECT_EQ(LogTag::tagWithTags("a", 9)->logType(), 9u);
    EXPECT_EQ(LogTag::tagWithTags("a", 9, "c")->context(), "c");
}

// Call sites of the macros: a class with a method, a static member and a lambda.
struct MacroSite {
    void run() { LV_LOG_INFO("core|thrift", "from {}", "run"); }
    static void make() { LV_LOG_WARN("ui", "static"); }
    void callback() {
        auto later = [] { LV_LOG_ERROR("ui", "inside"); };
        later();
    }
    void scopes() {
        LV_LOG_BEGIN(INFO, "core");
        int count = 3;
        bool ready = false;
        double ratio = 0.5;
        LV_LOG_VALUE(INFO, "core", count);
        LV_LOG_VALUE(INFO, "core", ready);
        LV_LOG_VALUE(INFO, "core", ratio);
        LV_LOG_TIME_BEGIN(INFO, "core", "load");
        LV_LOG_TIME_END(INFO, "core", "load");
        LV_LOG_FAIL(INFO, "core", "no {}", "answer");
        LV_LOG_ALT_END(INFO, "core");
        LV_LOG_END(INFO, "core");
    }
};

void plainFunction() {
    LV_LOG_INFO("", "plain");
}

TEST_F(LogTest, MacrosPassKindTagsAndFunctionText) {
    Log::setMaxLevel(kLogLevelInfo);
    MacroSite site;
    site.run();
    MacroSite::make();
    site.callback();
    plainFunction();
    site.scopes();
    auto records = written();
    struct Expected {
        uint64_t flag;
        uint64_t kind;
        const char* function;
        const char* message;
    };
    const Expected expected[] = {
        {4, 0, "MacroSite::run", "from run"},
        {2, 0, "MacroSite::make", "static"},
        {1, 0, "MacroSite::callback::<lambda>", "inside"},
        {4, 0, "plainFunction", "plain"},
        {4, 1, "MacroSite::scopes", ""},
        {4, 7, "MacroSite::scopes", "<: count = 3 :>"},
        {4, 7, "MacroSite::scopes", "<: ready = FL :>"},
        {4, 7, "MacroSite::scopes", "<: ratio = 0.500000 :>"},
        {4, 5, "MacroSite::scopes", "load"},
        {4, 6, "MacroSite::scopes", "load"},
        {4, 4, "MacroSite::scopes", "no answer"},
        {4, 3, "MacroSite::scopes", ""},
        {4, 2, "MacroSite::scopes", ""},
    };
    ASSERT_EQ(records.size(), std::size(expected));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].flag, expected[i].flag);
        EXPECT_EQ(records[i].context, expected[i].kind);
        EXPECT_EQ(records[i].function, expected[i].function);
        EXPECT_EQ(records[i].message, expected[i].message);
        EXPECT_NE(records[i].file.find("LogTest.cpp"), std::string::npos);
    }
    auto* tag = dynamic_cast<const LogTag*>(records[0].tag.get());
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->logTags(), (std::vector<std::string>{"core", "thrift"}));
}

void logWithTags(const std::string& tags) {
    LV_LOG_INFO(tags, "tagged");
}

TEST_F(LogTest, CallSiteKeepsItsTagOnlyWhileTheTagsStayTheSame) {
    Log::setMaxLevel(kLogLevelInfo);
    logWithTags("core|blec");
    logWithTags("core|blec");
    logWithTags("ui");
    auto records = written();
    ASSERT_EQ(records.size(), 3u);
    auto tagsOf = [](const LogRecord& r) {
        return dynamic_cast<const LogTag&>(*r.tag).logTags();
    };
    EXPECT_EQ(tagsOf(records[0]), (std::vector<std::string>{"core", "blec"}));
    EXPECT_EQ(records[0].tag.get(), records[1].tag.get());  // one object for both lines
    EXPECT_EQ(tagsOf(records[2]), (std::vector<std::string>{"ui"}));
}

TEST(LogFunctionText, CompilerNamesBecomeClassAndMethod) {
    struct Case {
        const char* pretty;
        const char* text;
    };
    const Case cases[] = {
        {"void lumvane::ApplicationService::start()", "ApplicationService::start"},
        {"void lumvane::ApplicationService::updateInfo(int, const std::string &) const",
         "ApplicationService::updateInfo"},
        {"static lumvane::ApplicationService &lumvane::ApplicationService::sharedService()",
         "ApplicationService::sharedService"},
        {"lumvane::ApplicationService::ApplicationService(int)", "ApplicationService::ApplicationService"},
        {"lumvane::ApplicationService::~ApplicationService()", "ApplicationService::~ApplicationService"},
        {"virtual void lumvane::Link::onData(std::vector<unsigned char>)", "Link::onData"},
        {"std::map<int, std::string> lumvane::Cache<int>::all() const", "Cache<int>::all"},
        {"void lumvane::Box<T>::put(T) [with T = int]", "Box<T>::put"},
        {"void lumvane::Box<int>::put(T) [T = int]", "Box<int>::put"},
        {"const char *lumvane::Names::first()", "Names::first"},
        {"const char* lumvane::Names::first()", "Names::first"},
        {"int main(int, char **)", "main"},
        {"void lumvane::(anonymous namespace)::helper()", "helper"},
        {"void {anonymous}::Local::go()", "Local::go"},
        {"void lumvane::threadinfo::reset()", "threadinfo::reset"},
        {"lumvane::ApplicationService::start()::<lambda()>", "ApplicationService::start::<lambda>"},
        {"auto lumvane::ApplicationService::start()::(anonymous class)::operator()() const",
         "ApplicationService::start::<lambda>"},
        {"auto lumvane::ApplicationService::start()::(lambda at a.cpp:3:5)::operator()() const",
         "ApplicationService::start::<lambda>"},
        {"void lumvane::ApplicationService::start()::Helper::go()", "ApplicationService::start::<local>"},
        {"bool lumvane::Key::operator<(const lumvane::Key &) const", "Key::operator<"},
        {"bool lumvane::Key::operator()(int) const", "Key::operator()"},
        {"lumvane::Key::operator bool() const", "Key::operator bool"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeLogFunctionText(c.pretty), c.text) << c.pretty;
    }
    EXPECT_EQ(logFunctionText("void lumvane::A::b()"), logFunctionText("void lumvane::A::b()"));
}

}  // namespace
}  // namespace lumvane

// Files an earlier build wrote, read by this one: the settings file with its pairing
// record and approved extensions, the log folder, and an exported CSV. The files under
// tests/fixtures/compat are never rewritten by the tests, so a change in how this
// program reads what it wrote before (a renamed record, a moved constant, a new column
// order) fails here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CompatFixture.h"
#include "ImportExportTestSupport.h"
#include "runtime/Paths.h"
#include "runtime/log/LogRecord.h"
#include "runtime/log/LogFilter.h"
#include "runtime/log/LogSetup.h"
#include "runtime/log/Log.h"
#include "settings/SettingsStore.h"

namespace lumvane::compat {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = LUMVANE_COMPAT_FIXTURE;

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes bytesOfHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A copy of the fixture to work on: loading may write or move the file it opens.
class CompatFixtureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumvane-compat-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        Paths::setRootOverride(dir_ / "home");
    }
    void TearDown() override {
        Paths::setRootOverride(std::nullopt);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(CompatFixtureTest, SettingsFileOpensWithItsKeyAndKeepsEveryValue) {
    std::string keyHex = fileText(kFixture / kKeyFileName);
    keyHex.erase(std::remove(keyHex.begin(), keyHex.end(), '\n'), keyHex.end());
    const Bytes key = bytesOfHex(keyHex);
    ASSERT_EQ(key, settingsKey());

    const fs::path file = dir_ / SettingsStore::kSettingsFileName;
    fs::copy_file(kFixture / SettingsStore::kSettingsFileName, file);
    const std::string before = fileText(file);

    SettingsStore::Options options;
    options.now = [] { return kFixtureTime; };
    options.syncWrites = false;
    auto store = SettingsStore::create(options);
    store->loadBySettingsClass(file);
    ASSERT_TRUE(store->isLoaded());
    ASSERT_NO_THROW(store->decryptEncryptedSettingsByKey(key));
    store->waitForPendingSaves();
    // Opened as it is: nothing moved aside, nothing rewritten.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(fileText(file), before);

    // Plain settings.
    EXPECT_EQ(store->clientId(), "c0ffee00-1234-4abc-8def-0123456789ab");
    EXPECT_TRUE(store->startAtLogin());
    EXPECT_EQ(store->loggingLevel(), 12);
    EXPECT_EQ(store->backupLocation(), "/home/fixture/Backups");
    EXPECT_EQ(store->lastChromeExtVersion(), "2.3.4");
    EXPECT_TRUE(store->doneWizard());
    EXPECT_TRUE(store->supportYubiKey());
    EXPECT_FALSE(store->paused());

    // The pairing record, reached by either id.
    auto phone = store->pairedDeviceByHardwareId(std::string("AA:BB:CC:DD:EE:01"));
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->deviceId(), "phone-device-id-0001");
    EXPECT_EQ(phone->name(), "Fixture Phone");
    EXPECT_EQ(phone->model(), "Model X1");
    EXPECT_EQ(phone->publicKey(), "cHVibGljLWtleS1vZi10aGUtcGhvbmU=");
    EXPECT_TRUE(store->isPairedDeviceByDeviceId(std::string("phone-device-id-0001")));
    EXPECT_EQ(store->pairedDeviceHardwareIdByDeviceId(std::string("phone-device-id-0001")),
              "AA:BB:CC:DD:EE:01");
    // The phone's approval replaced the secret set before it.
    EXPECT_EQ(store->clientSecret(), "pairing-secret-approved-by-phone");

    // Approved extensions, each with its own secret only.
    EXPECT_TRUE(store->isApprovedExtensionClient(std::string("chrome-extension-client"),
                                                 std::string("chrome-secret-1")));
    EXPECT_TRUE(store->isApprovedExtensionClient(std::string("firefox-extension-client"),
                                                 std::string("firefox-secret-2")));
    EXPECT_FALSE(store->isApprovedExtensionClient(std::string("chrome-extension-client"),
                                                  std::string("firefox-secret-2")));
    EXPECT_FALSE(store->isApprovedExtensionClient(std::string("safari-extension-client")));
    EXPECT_EQ(store->clientSecretByClientId(std::string("firefox-extension-client")),
              "firefox-secret-2");
}

TEST_F(CompatFixtureTest, SettingsFileUnderAnotherKeyKeepsThePlainPart) {
    const fs::path file = dir_ / SettingsStore::kSettingsFileName;
    fs::copy_file(kFixture / SettingsStore::kSettingsFileName, file);
    SettingsStore::Options options;
    options.syncWrites = false;
    auto store = SettingsStore::create(options);
    store->loadBySettingsClass(file);
    Bytes wrong = settingsKey();
    wrong[0] ^= 1;
    EXPECT_ANY_THROW(store->decryptEncryptedSettingsByKey(wrong));
    EXPECT_EQ(store->clientId(), "c0ffee00-1234-4abc-8def-0123456789ab");
    EXPECT_EQ(store->loggingLevel(), 12);
}

// One line of a log file, split into its columns.
struct LogLine {
    std::string date, thread, context, level, message, tags;
};

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::vector<LogLine> parseLog(const fs::path& file) {
    std::vector<LogLine> lines;
    std::istringstream in(fileText(file));
    std::string text;
    while (std::getline(in, text)) {
        std::vector<std::string> columns;
        size_t start = 0;
        for (size_t at; (at = text.find(" | ", start)) != std::string::npos; start = at + 3)
            columns.push_back(trimmed(text.substr(start, at - start)));
        columns.push_back(trimmed(text.substr(start)));
        EXPECT_EQ(columns.size(), 6u) << text;
        if (columns.size() != 6) continue;
        lines.push_back({columns[0], columns[1], columns[2], columns[3], columns[4], columns[5]});
    }
    return lines;
}

// The record a parsed line stands for, as the filter sees one.
LogRecord recordOf(const LogLine& line) {
    static const std::map<std::string, uint64_t> kFlags = {
        {"ERR", kLogFlagError},  {"ERROR", kLogFlagError}, {"WARN", kLogFlagWarning},
        {"INFO", kLogFlagInfo},  {"DEBG", kLogFlagDebug},  {"VERB", kLogFlagVerbose}};
    LogRecord record;
    record.flag = kFlags.at(line.level);
    uint64_t kind = LogKindMessage;
    std::string text = line.message;
    if (text.rfind("--> ", 0) == 0) kind = LogKindMethodBegin;
    if (text.rfind("<-- ", 0) == 0) kind = LogKindMethodEnd;
    if (kind != LogKindMessage) record.function = text.substr(4);
    std::string tags = line.tags;
    std::replace(tags.begin(), tags.end(), ':', '|');
    record.tag = LogTag::tagWithTags(tags, kind);
    record.message = text;
    return record;
}

TEST_F(CompatFixtureTest, LogFolderIsReadAndFiltered) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kFixture / "logs")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name, "Lumvane 1.0.0.0 2023-11-14--22-13-20-000.tbnlog");
    // The log manager owns the file, so it is rolled, archived and deleted with the rest.
    EXPECT_TRUE(VersionedLogFileManager((kFixture / "logs").string()).isLogFile(name));

    const auto lines = parseLog(files[0]);
    ASSERT_EQ(lines.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DEBG", "--> FixtureWriter::writeSettings"},
        {"INFO", ">>  writing the settings file settings.tbnlmveprf"},
        {"DEBG", ">>  settings written, 2 extension client(s)"},
        {"DEBG", "<-- FixtureWriter::writeSettings"},
        {"INFO", ">>  exporting 3 login(s)"},
        {"WARN", ">>  export file holds passwords in clear text"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].date, "231114221320000");
        EXPECT_EQ(lines[i].thread, "1: main");
        EXPECT_EQ(lines[i].level, expected[i].first);
        EXPECT_EQ(lines[i].message, expected[i].second);
    }
    EXPECT_EQ(lines[1].tags, "core:service");
    EXPECT_EQ(lines[5].tags, "app");

    // The begin and end lines name the class and method a stored filter can name.
    EXPECT_EQ(LogFilter::clssName(recordOf(lines[0]).function), "FixtureWriter");
    EXPECT_EQ(LogFilter::methodName(recordOf(lines[3]).function), "writeSettings");

    // The lines through the filter: which of them each setting keeps.
    struct Case {
        const char* name;
        std::function<void(LogFilter&)> configure;
        std::vector<size_t> kept;
    };
    // Each case starts from a filter that lets every level and tag of the file through.
    const std::vector<Case> cases = {
        {"everything", [](LogFilter&) {}, {0, 1, 2, 3, 4, 5}},
        {"info level", [](LogFilter& f) { f.setMaxLevel(kLogLevelInfo); }, {1, 4, 5}},
        {"debug of core only",
         [](LogFilter& f) { f.removeEnabledTagFromFilter("app"); },
         {1, 2, 4, 5}},
        {"service tag disabled",
         [](LogFilter& f) { f.addDisabledTagToFilter("service"); },
         {0, 3, 4, 5}},
        // Warnings stay whatever the tags say.
        {"app tag disabled", [](LogFilter& f) { f.addDisabledTagToFilter("app"); }, {1, 2, 5}},
        {"writer class disabled",
         [](LogFilter& f) { f.addDisabledClassToFilter("FixtureWriter"); },
         {1, 2, 4, 5}},
        {"writer method disabled",
         [](LogFilter& f) { f.addDisabledMethodToFilter("writeSettings"); },
         {1, 2, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogFilter filter;
        filter.setMaxLevel(kLogLevelVerbose);
        filter.addEnabledTagsToFilter({"app", "core", "service"});
        c.configure(filter);
        std::vector<size_t> kept;
        for (size_t i = 0; i < lines.size(); ++i) {
            const LogRecord record = recordOf(lines[i]);
            if (filter.formatRecord(record, record.message)) kept.push_back(i);
        }
        EXPECT_EQ(kept, c.kept);
    }
}

TEST_F(CompatFixtureTest, ExportedCsvImportsEveryRow) {
    using namespace importtest;
    auto phone = std::make_shared<FakePhone>();
    auto service = makeService(phone);
    const fs::path file = dir_ / kCsvFileName;
    fs::copy_file(kFixture / kCsvFileName, file);
    EXPECT_EQ(runImport(*service, ImportSource::LUMVANE_CSV, file), kImportSucceeded);

    struct Row {
        std::string domain, url, login, password, notes;
        bool favorite;
    };
    const std::vector<Row> expected = {
        {"example.com", "https://example.com/login", "alice", "pa,ss\"word", "two\nlines", true},
        {"caf\xC3\xA9.test", "https://caf\xC3\xA9.test/", "bob@example.org", "\xE2\x82\xAC uro",
         "", false},
        {"bank.test", "https://bank.test/", "carol", "=not a formula", "literal \\n here", false},
    };
    std::vector<Row> got;
    for (const auto& site : phone->vault) {
        ASSERT_TRUE(site->loginData());
        for (const auto& login : *site->loginData()) {
            std::string url;
            if (site->formUrls() && !site->formUrls()->empty()) url = *site->formUrls()->begin();
            got.push_back({site->domain().value_or(site->siteUrl().value_or("")), url,
                           login->login().value_or(""), login->password().value_or(""),
                           login->notes().value_or(""),
                           login->isFavorited()});
        }
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].domain, expected[i].domain);
        EXPECT_EQ(got[i].url, expected[i].url);
        EXPECT_EQ(got[i].login, expected[i].login);
        EXPECT_EQ(got[i].password, expected[i].password);
        EXPECT_EQ(got[i].notes, expected[i].notes);
        EXPECT_EQ(got[i].favorite, expected[i].favorite);
    }
}

}  // namespace
}  // namespace lumvane::compat

// Writes the compatibility fixture: a settings file (with the key its encrypted part is
// sealed under), a log folder and an exported CSV, each written by this build's own code.
// It was run once and its output committed under tests/fixtures/compat; the tests read
// those committed files, so that later builds are checked against bytes an earlier build
// wrote. Do not run it again to make a failing test pass.
//
//   write_compat_fixture <empty output folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CompatFixture.h"
#include "core/importexport/LoginFiles.h"
#include "runtime/Paths.h"
#include "runtime/log/LogRecord.h"
#include "runtime/log/LogSetup.h"
#include "runtime/log/Log.h"
#include "settings/SettingsStore.h"

namespace fs = std::filesystem;
using namespace lumvane;
using namespace lumvane::compat;

namespace {

// A class of its own, so the log lines it writes name a class and a method.
struct FixtureWriter {
    void writeSettings(const fs::path& file) {
        LV_LOG_DEBUG_BEGIN(kWriterTag);
        LV_LOG_INFO(kSettingsTags, "writing the settings file {}", file.filename().string());
        SettingsStore::Options options;
        options.now = [] { return kFixtureTime; };
        options.bundleVersion = kBundleVersion;
        auto store = SettingsStore::create(options);
        store->loadBySettingsClass(file);
        store->decryptEncryptedSettingsByKey(settingsKey());

        store->setClientId(kClientId);
        store->setClientSecret(kClientSecret);
        store->setStartAtLogin(true);
        store->setLoggingLevel(kLoggingLevel);
        store->setBackupLocation(kBackupLocation);
        store->setLastChromeExtVersion(kChromeExtVersion);
        store->setDoneWizard(true);
        store->setSupportYubiKey(true);

        auto phone = std::make_shared<wire::OSXDeviceInfo>();
        phone->setDeviceId(kDeviceId);
        phone->setHardwareId(kHardwareId);
        phone->setName(kDeviceName);
        phone->setModel(kDeviceModel);
        phone->setPublicKey(kDevicePublicKey);
        if (!store->addPairedDeviceWithClientSecret(phone, kPairingSecret)) {
            std::fprintf(stderr, "pairing record not stored\n");
            std::exit(1);
        }
        for (const auto& [id, secret] : kApprovedExtensions) store->approveExtForClientId(id, secret);
        store->waitForPendingSaves();
        LV_LOG_DEBUG(kSettingsTags, "settings written, {} extension client(s)",
                      kApprovedExtensions.size());
        LV_LOG_VERBOSE(kWriterTag, "not written at the debug level");
        LV_LOG_DEBUG_END(kWriterTag);
    }

    void writeCsv(const fs::path& file) {
        LV_LOG_INFO(kWriterTag, "exporting {} login(s)", kCsvLogins.size());
        SiteDataList sites;
        for (const auto& row : kCsvLogins) {
            auto site = std::make_shared<wire::SiteData>();
            site->setDomain(row.domain);
            site->setSiteUrl(row.domain);
            site->setFormUrls(std::make_shared<std::set<std::string>>(
                std::set<std::string>{row.url}));
            auto login = std::make_shared<wire::LoginData>();
            login->setLogin(row.login);
            login->setPassword(row.password);
            login->setNotes(row.notes);
            login->setIsFavorited(row.favorite);
            site->setLoginData(
                std::make_shared<std::vector<std::shared_ptr<wire::LoginData>>>(1, login));
            sites.push_back(site);
        }
        if (auto error = writeFileAtomically(file, lumvaneCsvText(sites))) {
            LV_LOG_ERROR(kWriterTag, "export failed: {}", *error);
            std::fprintf(stderr, "%s\n", error->c_str());
            std::exit(1);
        }
        LV_LOG_WARN(kWriterTag, "export file holds passwords in clear text");
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <empty output folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out / "logs");
    fs::create_directories(out / "home");
    // Everything the store looks for (the upgrade's folders) stays inside the output.
    Paths::setRootOverride(out / "home");
    logenv::setWallClock([] { return kFixtureTime; });
    logenv::setThreadSource([] { return LogThreadSnapshot{"1", "main", "io.lumvane.main"}; });

    // The log set-up of a start whose stored level is debug, as the desktop start does it.
    LogSetup::initializeLogsInFolder(
        (out / "logs").string(), {}, [](LogFilter& filter, LogLineFormatter& formatter) {
            LogSetup::applyLoggingLevel(kLoggingLevel, filter, formatter);
        });
    Log::setMaxLevel(*LogSetup::maxLevelForLoggingLevel(kLoggingLevel));

    FixtureWriter writer;
    writer.writeSettings(out / SettingsStore::kSettingsFileName);
    writer.writeCsv(out / kCsvFileName);
    LogSetup::flushLog();

    {
        std::ofstream key(out / kKeyFileName);
        key << hexOf(settingsKey()) << "\n";
    }
    fs::remove_all(out / "home");
    return 0;
}

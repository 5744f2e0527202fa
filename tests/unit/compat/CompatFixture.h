#pragma once
// What the compatibility fixture's writer put into the files, and where they are. The
// tests compare the committed files with these literal values, so a value here is a
// promise about bytes already on disk: never change one without writing new files.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Digest.h"

namespace lumvane::compat {

inline constexpr const char* kWriterTag = "app";
inline constexpr const char* kSettingsTags = "core|service";
inline constexpr const char* kKeyFileName = "settings.key.hex";
inline constexpr const char* kCsvFileName = "export.lumvane.csv";
// 2023-11-14 22:13:20 UTC.
inline const std::chrono::system_clock::time_point kFixtureTime{std::chrono::seconds(1'700'000'000)};
inline constexpr const char* kBundleVersion = "1.0.0.0";

// The settings.
inline constexpr const char* kClientId = "c0ffee00-1234-4abc-8def-0123456789ab";
inline constexpr const char* kClientSecret = "client-secret-of-this-desktop";
inline constexpr int32_t kLoggingLevel = 12;
inline constexpr const char* kBackupLocation = "/home/fixture/Backups";
inline constexpr const char* kChromeExtVersion = "2.3.4";
inline constexpr const char* kDeviceId = "phone-device-id-0001";
inline constexpr const char* kHardwareId = "AA:BB:CC:DD:EE:01";
inline constexpr const char* kDeviceName = "Fixture Phone";
inline constexpr const char* kDeviceModel = "Model X1";
inline constexpr const char* kDevicePublicKey = "cHVibGljLWtleS1vZi10aGUtcGhvbmU=";
inline constexpr const char* kPairingSecret = "pairing-secret-approved-by-phone";
inline const std::vector<std::pair<std::string, std::string>> kApprovedExtensions = {
    {"chrome-extension-client", "chrome-secret-1"},
    {"firefox-extension-client", "firefox-secret-2"},
};

// The exported logins.
struct CsvLogin {
    std::string domain;
    std::string url;
    std::string login;
    std::string password;
    std::string notes;
    bool favorite;
};
inline const std::vector<CsvLogin> kCsvLogins = {
    {"example.com", "https://example.com/login", "alice", "pa,ss\"word", "two\nlines", true},
    {"caf\xC3\xA9.test", "https://caf\xC3\xA9.test/", "bob@example.org", "\xE2\x82\xAC uro", "", false},
    {"bank.test", "https://bank.test/", "carol", "=not a formula", "literal \\n here", false},
};

// The key the encrypted part is sealed under.
inline Bytes settingsKey() {
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x5A ^ (i * 11));
    return key;
}

inline std::string hexOf(const Bytes& bytes) {
    std::string out;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

}  // namespace lumvane::compat

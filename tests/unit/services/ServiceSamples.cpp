// Complete sample calls shared by the service tests.
#include <map>
#include <set>

#include "ServiceTestSupport.h"

namespace lumvane::testing {

namespace {
std::shared_ptr<std::set<std::string>> setOf(std::initializer_list<std::string> v) {
    return std::make_shared<std::set<std::string>>(v);
}

std::shared_ptr<wire::AccountsCache> sampleAccountsCache() {
    return std::make_shared<wire::AccountsCache>(77, setOf({"aa", "bb"}), setOf({"cc"}));
}

std::shared_ptr<wire::SitesCache> sampleSitesCache() {
    auto accounts = std::make_shared<std::map<std::string, std::shared_ptr<wire::AccountsCache>>>();
    (*accounts)["site"] = sampleAccountsCache();
    return std::make_shared<wire::SitesCache>(42, setOf({"s1", "s2"}), accounts, setOf({"p1"}));
}

std::shared_ptr<wire::DeviceInfo> sampleDevice() {
    return std::make_shared<wire::DeviceInfo>("phone", "model", "17.1", "2.0", "push");
}

}  // namespace

std::shared_ptr<wire::SiteData> sampleSite(const std::string& url) {
    auto login = std::make_shared<wire::LoginData>();
    login->setLogin("user");
    login->setPassword("cGFzcw==");
    auto logins = std::make_shared<std::vector<std::shared_ptr<wire::LoginData>>>();
    logins->push_back(login);
    return std::make_shared<wire::SiteData>(url, logins, setOf({url}), true, false, "Site", 5,
                                         "example.com");
}

// One complete sample call per mobile-storage method, in the service's order.
std::vector<Sample> mobileSamples() {
    auto info = [] { return sampleRequestInfo(); };
    auto rinfo = [] { return sampleResponseInfo(); };
    return {
        {"approveClient",
         std::make_shared<wire::ApproveClientRequest>(info(), sampleAuth(), "My Mac", "host.local",
                                                   "OSX 12.04", "1.0.0.0", 0, std::nullopt,
                                                   "c2VjcmV0a2V5"),
         std::make_shared<wire::ApproveClientResponse>(rinfo(), "device-1", sampleDevice())},
        {"updateInfo",
         std::make_shared<wire::UpdateInfoRequest>(
             info(), sampleAuth(), std::make_shared<wire::ClientInfo>("n", "m", "o", "a")),
         std::make_shared<wire::UpdateInfoResponse>(rinfo(), sampleDevice())},
        {"getSitesCache", std::make_shared<wire::GetSitesCacheRequest>(info(), sampleAuth(), 0, false),
         std::make_shared<wire::GetSitesCacheResponse>(rinfo(), sampleSitesCache())},
        {"getAccountsCache",
         std::make_shared<wire::GetAccountsCacheRequest>(info(), sampleAuth(), 9,
                                                      "https://example.com", ""),
         std::make_shared<wire::GetAccountsCacheResponse>(rinfo(), "https://example.com",
                                                       "example.com", sampleAccountsCache())},
        {"getBackUp", std::make_shared<wire::GetBackUpRequest>(info(), sampleAuth(), 1600000000),
         std::make_shared<wire::GetBackUpResponse>(rinfo(), bytes(std::string("\0\1\2backup", 9)),
                                                1600000001)},
        {"setBackUpResult",
         std::make_shared<wire::SetBackUpResult>(info(), sampleAuth(), sampleError(), 1600000001),
         nullptr},
        {"setBackUp", std::make_shared<wire::SetBackUp>(info(), sampleAuth(), Bytes{}, nullptr),
         nullptr},
        {"sendPassword", std::make_shared<wire::SendPasswordRequest>(info(), sampleAuth(), "n3w-P@ss"),
         std::make_shared<wire::SendPasswordResponse>(rinfo())},
        {"loadDataForClipboard",
         std::make_shared<wire::LoadDataForClipboardRequest>(info(), sampleAuth()),
         std::make_shared<wire::LoadDataForClipboardResponse>(rinfo(), "user", "pw", "note", "acc",
                                                           "123456", -5)},
        {"getUrlToOpen", std::make_shared<wire::GetUrlToOpenRequest>(info(), sampleAuth()),
         std::make_shared<wire::GetUrlToOpenResponce>(rinfo(), "https://example.com/x")},
        {"requestForImportSiteData",
         std::make_shared<wire::RequestForImportSiteDataRequest>(info(), sampleAuth(), 0, "export.csv",
                                                              "Lumvane CSV", 12),
         std::make_shared<wire::RequestForImportSiteDataResponse>(rinfo(), "token-1")},
        {"importSiteData",
         std::make_shared<wire::ImportSiteDataRequest>(info(), sampleAuth(), "token-1", 1,
                                                    bytes("BZh9...")),
         std::make_shared<wire::ImportSiteDataResponse>(rinfo())},
        {"requestForExportSiteData",
         std::make_shared<wire::RequestForExportSiteDataRequest>(info(), sampleAuth(), 0, "out.json",
                                                              "Lumvane JSON"),
         std::make_shared<wire::RequestForExportSiteDataResponse>(rinfo(), "token-2")},
        {"exportSiteData", std::make_shared<wire::ExportSiteDataRequest>(info(), sampleAuth(), "t"),
         std::make_shared<wire::ExportSiteDataResponse>(rinfo(), 0, bytes("records"))},
        {"registerYubikey",
         std::make_shared<wire::RegisterYubikeyRequest>(info(), sampleAuth(), bytes("apdu-reg"),
                                                     std::nullopt, std::nullopt),
         std::make_shared<wire::RegisterYubikeyResponse>(rinfo(), bytes("resp-reg"))},
        {"authenticationYubikey",
         std::make_shared<wire::AuthenticationYubikeyRequest>(info(), sampleAuth(), bytes("apdu-auth"),
                                                           "https://site", "login"),
         std::make_shared<wire::AuthenticationYubikeyResponse>(rinfo(), bytes("resp-auth"))},
    };
}

}  // namespace lumvane::testing

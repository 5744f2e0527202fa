#include "webextension/PopoverBackend.h"

#include "webextension/Parsers.h"
#include "webextension/ExtensionHandler.h"
#include "webextension/SafariLog.h"
#include "webextension/SessionStorage.h"
#include "runtime/DispatchQueue.h"

namespace lumvane {

PopoverBackend::PopoverBackend(SessionStorage& session)
    : session_(session) {}

PopoverBackend::~PopoverBackend() {
    shutdown();
}

void PopoverBackend::shutdown() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto id : pendingCalls_) {
        if (session_.clock()->cancel(id)) --inFlight_;
    }
    pendingCalls_.clear();
    cv_.wait(lock, [&] { return inFlight_ == 0; });
}

void PopoverBackend::viewDidLoad(std::shared_ptr<PopupWebView> webView) {
    std::lock_guard<std::mutex> lock(mutex_);
    webView_ = std::move(webView);
}

void PopoverBackend::viewDidAppear() {
    auto path = SafariBundle::pathForResource("popup-view", "html");
    if (!path) return;
    std::shared_ptr<PopupWebView> webView;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        webView = webView_;
    }
    if (webView) webView->loadFileURL(*path);
}

void PopoverBackend::onMain(std::function<void()> block) {
    session_.mainQueue()->async(std::move(block));
}

void PopoverBackend::sendToPopup(const std::string& function,
                                                const std::optional<JSDictionary>& dictionary) {
    std::string script = function + "(";
    if (dictionary) {
        try {
            script += dictionary->dump();
        } catch (...) {
            // No text form: the function is called without an argument.
        }
    }
    script += ");";
    SafariLog::print("send to popup '" + script + "'");
    std::shared_ptr<PopupWebView> webView;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        webView = webView_;
    }
    if (webView) webView->evaluateJavaScript(script);
}

void PopoverBackend::userContentControllerDidReceiveScriptMessage(
    const std::string& handlerName, const JSDictionary& body) {
    if (handlerName == "log") {
        SafariLog::print("popup log: " +
                         (body.is_string() ? body.get<std::string>() : printedForm(body)));
        return;
    }
    if (handlerName != "service") {
        SafariLog::print("message: " + handlerName + " - " + printedForm(body));
        return;
    }
    if (!body.is_object() || body.empty()) return;
    auto command = body.find("command");
    if (command == body.end() || !command->is_string()) return;
    const std::string& name = command->get_ref<const std::string&>();
    if (name == "getState") {
        getState();
    } else if (name == "getAccounts") {
        activeWindowPageURL([this](std::optional<ExtensionUrl> url) { loadAccountsLater(url); });
    } else if (name == "selectAccount") {
        auto account = body.find("account");
        if (account == body.end() || !account->is_string()) return;
        selectAccount(account->get<std::string>());
    } else if (name == "addCredential") {
        addCredential();
    } else if (name == "switchBlockPage") {
        activeWindowPageURL([this](std::optional<ExtensionUrl> url) {
            switchBlockPage(url);
            getState();
        });
    } else if (name == "switchBlockSite") {
        activeWindowPageURL([this](std::optional<ExtensionUrl> url) {
            switchBlockSite(url);
            getState();
        });
    } else if (name == "switchAutoLogin") {
        session_.config().setAutoLogin(!session_.config().autoLogin());
        session_.config().save();
        getState();
    } else if (name == "switchAutoLogout") {
        session_.config().setAutoLogout(!session_.config().autoLogout());
        session_.config().save();
        getState();
    } else if (name == "getActiveElement") {
        activeWindowPage([this](std::shared_ptr<BrowserPage> page) {
            if (!page) return;
            ExtensionHandler::tabKeyOfPage(
                page, [this, page](const std::string& key) { requestActiveElement(key, page); });
        });
    }
}

void PopoverBackend::activeWindowPage(
    std::function<void(std::shared_ptr<BrowserPage>)> completion) {
    auto app = session_.application();
    if (!app) return completion(nullptr);
    app->getActiveWindow([completion](std::shared_ptr<BrowserWindow> window) {
        if (!window) return completion(nullptr);
        window->getActiveTab([completion](std::shared_ptr<BrowserTab> tab) {
            if (!tab) return completion(nullptr);
            tab->getActivePage(completion);
        });
    });
}

void PopoverBackend::activeWindowPageURL(
    std::function<void(std::optional<ExtensionUrl>)> completion) {
    activeWindowPage([completion](std::shared_ptr<BrowserPage> page) {
        if (!page) return completion(std::nullopt);
        page->getPageProperties([completion](std::optional<BrowserPageProperties> props) {
            if (!props || !props->url) return completion(std::nullopt);
            completion(ExtensionUrl::parse(*props->url));
        });
    });
}

// ---- state ----

void PopoverBackend::getState() {
    auto app = session_.application();
    if (!app) return;
    app->getActiveWindow([this](std::shared_ptr<BrowserWindow> window) {
        if (window) sendState(window);
    });
}

void PopoverBackend::sendState(const std::shared_ptr<BrowserWindow>& window) {
    LumvaneServiceState state = session_.serviceState(*window);
    SafariLog::print(std::string("winServiceState:  ") + serviceStateName(state));
    std::string text = state == LumvaneServiceState::paused ? "paused" : "online";
    activeWindowPageURL([this, text](std::optional<ExtensionUrl> url) { sendStateForURL(url, text); });
}

void PopoverBackend::sendStateForURL(const std::optional<ExtensionUrl>& url,
                                                    const std::string& state) {
    JSPopupState popup;
    popup.serviceState = state;
    popup.autoLogin = session_.config().autoLogin();
    popup.autoLogout = session_.config().autoLogout();
    popup.blockPage =
        url ? session_.config().isBlockedKey(ExtensionHandler::pageKey(*url)) : false;
    popup.blockSite = url ? session_.config().isBlocked(*url) : false;
    onMain([this, popup] { sendToPopup("gcGetStateResult", popup.dictionary()); });
}

// ---- accounts ----

void PopoverBackend::loadAccountsLater(const std::optional<ExtensionUrl>& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    ++inFlight_;
    auto clock = session_.clock();
    auto holder = std::make_shared<Clock::CallId>(0);
    auto id = clock->callAt(clock->deadlineAfter(kAccountsDelaySeconds), [this, url, holder] {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pendingCalls_.erase(*holder);
        }
        DispatchQueue::global()->async([this, url] {
            loadAccounts(url);
            std::lock_guard<std::mutex> lock(mutex_);
            --inFlight_;
            cv_.notify_all();
        });
    });
    *holder = id;
    pendingCalls_.insert(id);
}

void PopoverBackend::loadAccounts(const std::optional<ExtensionUrl>& url) {
    std::vector<std::string> logins;
    if (url) {
        for (const auto& account : session_.communication().getSiteData(*url)) {
            if (account.login) logins.push_back(*account.login);
        }
    }
    onMain([this, logins] { sendAccounts(logins); });
}

void PopoverBackend::sendAccounts(const std::vector<std::string>& logins) {
    JSDictionary body = JSDictionary::object();
    body["accounts"] = logins;
    sendToPopup("gcGetAccountsResult", body);
}

// ---- selecting an account ----

void PopoverBackend::selectAccount(const std::string& login) {
    activeWindowPage(
        [this, login](std::shared_ptr<BrowserPage> page) { selectAccountInPage(page, login); });
    onMain([this] {
        std::shared_ptr<PopupWebView> webView;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            webView = webView_;
        }
        if (webView) webView->dismissPopover();
    });
}

void PopoverBackend::selectAccountInPage(const std::shared_ptr<BrowserPage>& page,
                                                        const std::string& login) {
    if (!page) return;
    ExtensionHandler::tabKeyOfPage(
        page, [this, login, page](const std::string& key) { insertAccount(key, login, page); });
}

void PopoverBackend::insertAccount(const std::string& tabKey,
                                                  const std::string& login,
                                                  const std::shared_ptr<BrowserPage>& page) {
    auto context = session_.lastTabContext(tabKey);
    auto inputs = session_.lastActiveInputs(tabKey);
    if (!context || !inputs) return;
    std::optional<std::string> password;
    if (inputs->activeInputType == "password" || inputs->nextInputType == "password") {
        std::optional<std::string> text;
        {
            auto lock = session_.lockTabs();
            auto tab = session_.tabState(SessionStorage::tabStateKey(*context));
            if (!tab || !tab->url) return;
            text = tab->url;
        }
        auto url = ExtensionUrl::parse(*text);
        if (!url) return;
        auto reply = session_.communication().getLoginData(*url, login);
        if (reply) password = reply->password;
    }
    JSActiveInputValues values;
    if (inputs->activeInputType == "text") {
        values.activeInputValue = login;
        if (inputs->nextInputType == "password") values.nextInputValue = password;
    } else {
        values.activeInputValue = password;
    }
    JSContext ctx = *context;
    onMain([this, ctx, values, page] { sendInsertValue(ctx, values, page); });
}

JSContext PopoverBackend::menuContext(const JSContext& stored) {
    JSContext ctx;
    ctx.tabId = stored.tabId;
    ctx.sessionId = stored.sessionId;
    ctx.url = stored.url;
    ctx.source = "menu";
    ctx.destination = "page";
    return ctx;
}

void PopoverBackend::sendInsertValue(const JSContext& context,
                                                    const JSActiveInputValues& values,
                                                    const std::shared_ptr<BrowserPage>& page) {
    ExtensionHandler::sendEncodableToPage("tbn-insert-value", menuContext(context),
                                                std::optional<JSActiveInputValues>(values), page);
}

// ---- adding a login ----

void PopoverBackend::addCredential() {
    activeWindowPageURL([this](std::optional<ExtensionUrl> url) {
        if (url) session_.communication().addLoginData(JSAccount{}, *url);
    });
    onMain([this] {
        std::shared_ptr<PopupWebView> webView;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            webView = webView_;
        }
        if (webView) webView->dismissPopover();
    });
}

// ---- blocking ----

void PopoverBackend::switchBlockPage(const std::optional<ExtensionUrl>& url) {
    if (!url) return;
    std::string key = ExtensionHandler::pageKey(*url);
    if (session_.config().isBlockedKey(key)) {
        session_.config().removeBlockedKey(key);
    } else {
        session_.config().addBlockedKey(key);
    }
}

void PopoverBackend::switchBlockSite(const std::optional<ExtensionUrl>& url) {
    if (!url) return;
    if (session_.config().isBlocked(*url)) {
        session_.config().unblockSite(*url);
    } else {
        session_.config().blockSite(*url);
    }
}

// ---- focused input ----

void PopoverBackend::requestActiveElement(const std::string& tabKey,
                                                         const std::shared_ptr<BrowserPage>& page) {
    session_.removeLastActiveInputs(tabKey);
    onMain([this, tabKey, page] { sendGetActiveElement(tabKey, page); });
}

void PopoverBackend::sendGetActiveElement(const std::string& tabKey,
                                                         const std::shared_ptr<BrowserPage>& page) {
    auto context = session_.lastTabContext(tabKey);
    if (!context) return;
    ExtensionHandler::sendMessageToPage("tbn-get-active-element", menuContext(*context),
                                              std::nullopt, page);
}

void PopoverBackend::onActiveElement(
    const JSContext& context, const std::optional<JSDictionary>& activeElementInfo,
    const std::shared_ptr<BrowserPage>& page) {
    SafariLog::system("    context: " + context.debugDescription());
    if (!activeElementInfo) return;
    JSActiveInputs inputs;
    try {
        inputs = JSActiveInputs::fromDictionary(*activeElementInfo);
    } catch (const JSDecodingError&) {
        return;
    }
    SafariLog::system("    activeInputs: " + describeRecord(inputs));
    ExtensionHandler::tabKeyOfPage(
        page, [this, inputs](const std::string& key) { storeActiveInputs(key, inputs); });
}

void PopoverBackend::storeActiveInputs(const std::string& tabKey,
                                                      const JSActiveInputs& inputs) {
    if (!session_.storeLastActiveInputsIfAbsent(tabKey, inputs)) return;
    onMain([this] { sendToPopup("gcGetActiveElementResult", std::nullopt); });
}

}  // namespace lumvane

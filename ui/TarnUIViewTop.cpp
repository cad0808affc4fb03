/*
 * Takes the user from the first screen into the app: a server is chosen, a sign-in may come first,
 * and a chain of awaited steps checks the version, connects, loads the avatars and switches
 * screens. A button press takes the single flow slot with BeginFlow and starts a coroutine that
 * nobody awaits. That flow gives the slot back with EndFlow, unless the chain answers false
 * because the screen is gone or the app is quitting. ConnectChain is shared by the plain start and
 * by both sign-ins. The flows hold the screen through an engine::Ref and test it after their
 * waits, since it may be destroyed meanwhile.
 */
#include "ui/TarnUIViewTop.h"

#include <charconv>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "engine/DeviceServices.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Panel.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnWebRequest.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIController.h"
#include "ui/TarnUIMessage.h"
#include "ui/TarnUIViewElements.h"
#include "ui/TarnUtilQuarity.h"
#include "ui/TarnUtilSetting.h"

namespace TarnSystem {

namespace {

// The parts of a version text between its dots; "1.2." has three, the last empty.
std::vector<std::string_view> SplitAtDots(std::string_view text) {
    // The parts are views into the caller's text and must not outlive it. A text without a dot
    // comes back as one part, and an empty text as one empty part.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// A whole decimal number of digits only that fits an int, or none.
std::optional<int> WholeNumber(std::string_view part) {
    if (part.empty()) return std::nullopt;
    // from_chars alone would accept a leading minus and stop at the first character that is no
    // digit, so "-1" and "2b" are turned away here.
    for (char c : part)
        if (c < '0' || c > '9') return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Digits alone can still overflow: "99999999999" is out of range for a 32-bit int and gives
    // none, not a clipped value.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

std::string DefaultServer() {
    return TarnUIViewTop::WithoutTrailingSlash(engine::Settings::Current().DefaultServerUrl());
}

}  // namespace

// Removes the whole run of slashes, so "host//" becomes "host" and "/" becomes empty. The empty
// test must come first, because back() on an empty string is undefined.
std::string TarnUIViewTop::WithoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool TarnUIViewTop::IsNewerVersion(std::string_view app, std::string_view server) {
    std::vector<std::string_view> mine = SplitAtDots(app);
    std::vector<std::string_view> theirs = SplitAtDots(server);
    if (mine.size() != 3 || theirs.size() != 3) return false;
    // Only the major and minor parts are read; the third is never compared.
    std::optional<int> myMajor = WholeNumber(mine[0]), myMinor = WholeNumber(mine[1]);
    std::optional<int> theirMajor = WholeNumber(theirs[0]), theirMinor = WholeNumber(theirs[1]);
    if (!myMajor || !myMinor || !theirMajor || !theirMinor) return false;
    // The parts compare as numbers: for app "1.9.5" and server "1.10.0" the majors are equal and
    // 10 > 9, so the server is newer, though "10" sorts before "9" as text. App "2.0.0" against
    // "1.10.0" is decided by the major part alone.
    if (*theirMajor != *myMajor) return *theirMajor > *myMajor;
    return *theirMinor > *myMinor;
}

// The listener captures a bare this, so OnDestroy has to remove it by the id kept here before the
// object goes.
void TarnUIViewTop::Awake() {
    _deepLinkListener = engine::DeviceServices::Current().AddDeepLinkListener(
        [this](const std::string& url) { OnDeepLinkActivated(url); });
}

void TarnUIViewTop::OnDestroy() {
    engine::DeviceServices::Current().RemoveDeepLinkListener(_deepLinkListener);
}

void TarnUIViewTop::OnEnable() {
    // Binding happens once. A second pass would add the server entries and click handlers again,
    // and one press would then run its handler twice.
    if (_bound) return;
    _bound = true;
    ScreenElements elements(*this, "TarnUIViewTop");
    _root = elements.root();
    _serverField = elements.Get<engine::DropdownField>("Server");
    _startButton = elements.Get<engine::Button>("StartButton");
    _googleLoginButton = elements.Get<engine::Button>("GoogleLoginButton");
    _lineLoginButton = elements.Get<engine::Button>("LineLoginButton");
    _quitButton = elements.Get<engine::Button>("QuitButton");
    _version = elements.Get<engine::Label>("Version");

    // A server the settings leave empty is not offered: it could not be reached.
    const engine::Settings& settings = engine::Settings::Current();
    for (const std::string& url :
         {settings.DefaultServerUrl(), settings.LanServerUrl(), settings.LocalServerUrl()}) {
        // A setting made up of slashes alone also becomes empty here and is left out.
        std::string entry = WithoutTrailingSlash(url);
        if (!entry.empty()) _serverField->choices.push_back(entry);
    }
    _version->text = "ver." + engine::DeviceServices::Current().AppVersion();

    _startButton->AddClickHandler([this] { OnConnectButtonClicked(); });
    _googleLoginButton->AddClickHandler([this] { OnClickGoogleLogin(); });
    _lineLoginButton->AddClickHandler([this] { OnClickLineLogin(); });
    _quitButton->AddClickHandler([] { engine::DeviceServices::Current().Quit(); });
    _serverChangeCallback =
        _serverField->RegisterCallback<engine::ChangeEvent<std::optional<std::string>>>(
            [this](engine::ChangeEvent<std::optional<std::string>>& e) {
                OnQuarityChanged(e.newValue);
            });
}

engine::Task<void> TarnUIViewTop::OnActiveUI() {
    // The list shows the server used last; at first the default web server.
    if (_serverField) _serverField->SetValue(TarnAvatarsManager::getInstance()->GetServerUrl(""));
    co_return;
}

// An empty selection leaves the session's server as it was.
void TarnUIViewTop::OnQuarityChanged(const std::optional<std::string>& value) {
    if (value) TarnAvatarsManager::getInstance()->SetServerUrl(*value);
}

// Only writes to the log; the sign-in result is not read here. Any other link is logged whole, but
// escaped.
void TarnUIViewTop::OnDeepLinkActivated(const std::string& url) {
    // The sign-in callback carries the sign-in token: only its prefix is written.
    if (url.starts_with(kSignInCallback))
        engine::Log::Info(std::string("Deep link activated: ") + kSignInCallback);
    else
        engine::Log::Info("Deep link activated: " + engine::Log::Escaped(url));
}

bool TarnUIViewTop::BeginFlow() {
    if (_busy) return false;
    _busy = true;
    SetControlsEnabled(false);
    return true;
}

// Must follow a BeginFlow that returned true, once that flow is over; otherwise a running flow
// would lose its slot to a second press.
void TarnUIViewTop::EndFlow() {
    _busy = false;
    SetControlsEnabled(true);
}

void TarnUIViewTop::SetControlsEnabled(bool enabled) {
    // The quit button is left out on purpose of this list's use: it stays usable while a flow
    // runs. The pointers are null until OnEnable has bound them.
    const std::initializer_list<engine::VisualElement*> controls = {
        _startButton.get(), _googleLoginButton.get(), _lineLoginButton.get(), _serverField.get()};
    for (engine::VisualElement* control : controls)
        if (control) control->SetEnabled(enabled);
}

void TarnUIViewTop::OnConnectButtonClicked() {
    if (!BeginFlow()) return;
    // The screen is passed as a parameter, not captured: a coroutine keeps its parameters in its
    // own frame, while captures would die with this temporary lambda at the first wait.
    [](engine::Ref<TarnUIViewTop> self) -> engine::Task<void> {
        engine::Task<bool> chain = self->ConnectChain();
        bool goesOn = co_await chain;
        // After false the slot stays taken, so no new flow can start while the app quits.
        if (goesOn && self) self->EndFlow();
    }(this)
                                               .Forget();
}

void TarnUIViewTop::OnClickGoogleLogin() {
    if (!BeginFlow()) return;
    SignInFlow(TarnLoginManager::FederationType::Google).Forget();
}

void TarnUIViewTop::OnClickLineLogin() {
    if (!BeginFlow()) return;
    SignInFlow(TarnLoginManager::FederationType::Line).Forget();
}

engine::Task<void> TarnUIViewTop::SignInFlow(TarnLoginManager::FederationType type) {
    // The screen goes with the scene when the app quits while the sign-in waits.
    engine::Ref<TarnUIViewTop> self(this);
    bool signedIn = false;
    try {
        engine::Task<bool> login = TarnLoginManager::getInstance()->LoginAsync(type);
        signedIn = co_await login;
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("TarnUIViewTop: sign-in failed: ") + e.what());
    }
    if (!self) co_return;
    if (signedIn) {
        // The chain runs in this flow, so the controls stay disabled until it ends.
        engine::Task<bool> chain = self->ConnectChain();
        bool goesOn = co_await chain;
        if (goesOn && self) self->EndFlow();
        co_return;
    }
    // Reached after a refused sign-in and after one that threw. The box is awaited out here
    // because co_await is not allowed inside a catch handler.
    engine::Task<void> told = self->TellUser("フェデレーション認証", "認証に失敗しました");
    co_await told;
    if (self) self->EndFlow();
}

// The texts are taken by value, since the caller's temporaries are gone by the time it awaits the
// task. A failing box is only logged, so that callers still reach their EndFlow.
engine::Task<void> TarnUIViewTop::TellUser(std::string title, std::string message) {
    try {
        engine::Task<void> box = ShowOkBox(_controller.get(), std::move(title), std::move(message));
        co_await box;
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("TarnUIViewTop: the message box failed: ") + e.what());
    }
}

engine::Task<bool> TarnUIViewTop::IsExistsNewVersion() {
    engine::Task<WebReply> request = TarnWebRequest::Run(TarnWebRequest::Version());
    WebReply reply = co_await request;
    // A connection or protocol error has been logged by the request; it is not a newer version.
    if (!reply.passed) co_return false;
    // The body is compared as received. A line break at its end falls into the unread third part,
    // but a leading space spoils the major part and gives false.
    co_return IsNewerVersion(engine::DeviceServices::Current().AppVersion(), reply.body);
}

// True means the caller should call EndFlow, and it is also the answer after a failure that the
// user was told about. False means the screen is gone or the app is quitting.
engine::Task<bool> TarnUIViewTop::ConnectChain() {
    TarnUI* ui = TarnUI::getInstance();
    // The screen and the controller go with the scene when the app quits while a step is out:
    // after each step nothing of them is touched once they are gone (false: nothing goes on).
    engine::Ref<TarnUIViewTop> self(this);
    // True between ProgressStart and its ProgressEnd, so that the failure path closes a step only
    // if one is open. It is cleared before ProgressEnd, which therefore is not called twice for
    // one step.
    bool stepOpen = false;
    std::string failure;
    try {
        if (_serverField && _serverField->value())
            TarnAvatarsManager::getInstance()->SetServerUrl(*_serverField->value());
        if (!_controller) throw std::runtime_error("the screen has no controller");

        ui->ProgressStart("Check\r\nNew version.");
        stepOpen = true;
        engine::Task<bool> check = IsExistsNewVersion();
        bool newer = co_await check;
        stepOpen = false;
        ui->ProgressEnd();
        // Fetched again after the wait: a pointer taken before it could dangle by now.
        TarnUIController* controller = self ? self->_controller.get() : nullptr;
        if (!controller) co_return false;

        if (newer) {
            // Always the default web server's page, whichever server was chosen.
            const std::string page = DefaultServer();
            engine::Task<void> box = ShowOkBox(controller, "バージョンチェック",
                                               "新しいバージョンがあります。\r\n最新版を取得して"
                                               "ください。\r\n\r\n" +
                                                   page);
            co_await box;
            if (!self) co_return false;
            engine::DeviceServices::Current().OpenUrl(page);
            engine::DeviceServices::Current().Quit();
            co_return false;
        }

        // Applied only once the version check lets the start go on. An exception here, as when
        // there is no forward pipeline, takes the failure path below.
        TarnUtilQuarity::SetQuality(TarnUtilSetting::getInstance()->Settings.Quority());

        ui->ProgressStart("connect\r\nChunkServer");
        stepOpen = true;
        engine::Task<void> chunks = controller->ConnectChunkServer();
        co_await chunks;
        stepOpen = false;
        ui->ProgressEnd();
        controller = self ? self->_controller.get() : nullptr;
        if (!controller) co_return false;

        ui->ProgressStart("Load\r\nAvatars");
        stepOpen = true;
        engine::Task<void> avatars = controller->LoadVrm();
        co_await avatars;
        stepOpen = false;
        ui->ProgressEnd();
        if (!self) co_return false;

        engine::Task<void> change = self->ChangeUI("MainUI");
        co_await change;
        co_return true;
    } catch (const std::exception& e) {
        // Only the text is kept, because the recovery below has to await and a handler cannot.
        failure = e.what();
    }

    // The chain stopped: the top screen is made usable again and the user is told.
    engine::Log::Error("TarnUIViewTop: the start failed: " + engine::Log::Escaped(failure));
    if (stepOpen) ui->ProgressEnd();
    if (!self) co_return false;
    // A failure during the switch to "MainUI" can leave this screen hidden. It is then brought
    // back before the message, and if that fails too, the message is still tried.
    bool shown = _root && _root->style.display.value() != engine::DisplayStyle::None;
    if (!shown) {
        try {
            engine::Task<void> back = ChangeUI("TopUI");
            co_await back;
        } catch (const std::exception& e) {
            engine::Log::Error(std::string("TarnUIViewTop: back to the top screen failed: ") +
                               e.what());
        }
        if (!self) co_return false;
    }
    engine::Task<void> told = self->TellUser("サーバー接続", "サーバーに接続できませんでした。");
    co_await told;
    co_return true;
}

}  // namespace TarnSystem

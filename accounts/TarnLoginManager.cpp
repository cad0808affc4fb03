#include "accounts/TarnLoginManager.h"

#include "accounts/TokenReply.h"
#include "engine/DeviceServices.h"
#include "engine/Http.h"
#include "engine/Log.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnWebRequest.h"

namespace TarnSystem {

TarnLoginManager* TarnLoginManager::_instance = nullptr;

TarnLoginManager* TarnLoginManager::getInstance() {
    // Made on first use and never destroyed; main thread only.
    if (_instance == nullptr) _instance = new TarnLoginManager();
    return _instance;
}

engine::Task<TarnLoginManager::AuthToken> TarnLoginManager::RequestTokenAsync() {
    WebReply reply = co_await TarnWebRequest::Run(TarnWebRequest::UnityToken());
    AuthToken token;
    if (!reply.passed || reply.body.empty()) co_return token;  // the failure is logged
    try {
        TokenReply pair = ReadTokenReply(reply.body);
        token.token = std::move(pair.token);
        token.secret = std::move(pair.secret);
    } catch (const std::exception& e) {
        // The message names the fault, never the reply's text.
        engine::Log::Info(std::string("JSON解析エラー: ") + e.what());
        token = AuthToken{};
    }
    co_return token;
}

engine::Task<bool> TarnLoginManager::CheckTokenAsync(std::string token, std::string secret) {
    WebReply reply = co_await TarnWebRequest::Run(TarnWebRequest::UnityAuthInfo(token, secret));
    if (!reply.passed) co_return false;  // the poll fails quietly until the user has signed in
    _loginId = std::move(reply.body);
    engine::Log::Info("認証成功: ");
    co_return true;
}

engine::Task<bool> TarnLoginManager::LoginAsync(FederationType federationType) {
    AuthToken pair = co_await RequestTokenAsync();
    if (!pair.token || !pair.secret) co_return false;
    const char* page = nullptr;
    switch (federationType) {
        case FederationType::Line:
            page = "/api/v1.0/unity/line?token=";
            break;
        case FederationType::Google:
            page = "/api/v1.0/unity/google?token=";
            break;
    }
    if (!page) co_return false;
    engine::DeviceServices::Current().OpenUrl(TarnAvatarsManager::getInstance()->GetServerUrl(
        page + engine::Http::EscapeComponent(*pair.token)));
    // Nothing ends the poll early: completion is only ever found here.
    for (int check = 0; check < kStatusChecks; ++check) {
        co_await engine::Delay(kStatusCheckInterval);
        if (co_await CheckTokenAsync(*pair.token, *pair.secret)) co_return true;
    }
    co_return false;
}

void TarnLoginManager::LogoutAsync() {
    if (!_loginId) return;
    // Nobody awaits the sign-out; a failure raised in it reaches the log.
    Logout(*_loginId).Forget();
}

engine::Task<void> TarnLoginManager::Logout(std::string loginId) {
    WebReply reply = co_await TarnWebRequest::Run(TarnWebRequest::UnityLogout(loginId));
    if (!reply.passed) co_return;  // logged; the user stays signed in
    engine::Log::Info("ログアウト成功 : ");
    _loginId.reset();
}

engine::Task<std::optional<std::string>> TarnLoginManager::GetMyAvatarFileName() {
    if (!_loginId) co_return std::nullopt;
    WebReply reply = co_await TarnWebRequest::Run(TarnWebRequest::UnityMyAvatar(*_loginId));
    if (!reply.passed) co_return std::nullopt;  // logged
    engine::Log::Info("マイアバター取得成功 : " + engine::Log::Escaped(reply.body));
    co_return reply.body;
}

}  // namespace TarnSystem

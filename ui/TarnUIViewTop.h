#pragma once
// The top screen, the app's first: the server list, the start button, the Google and LINE sign-in
// buttons, the quit button and the version label. Starting (or a sign-in that succeeded) runs the
// connect chain: the newer-version check, the saved quality level, map streaming at the scene's
// starting point, the avatar download, and the switch to the main screen "MainUI".
//
// One flow at a time: while a chain or a sign-in runs, the start, sign-in and server controls are
// disabled, and a press that reaches a handler anyway is ignored. A chain that fails after the
// version check ends its progress step, gives the controls back and tells the user.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/TarnLoginManager.h"
#include "engine/Task.h"
#include "ui/TarnUIViewBase.h"

namespace engine {
class Button;
class DropdownField;
class Label;
class VisualElement;
}  // namespace engine

namespace TarnSystem {

class TarnUIViewTop : public TarnUIViewBase {
  public:
    static constexpr const char* kVersionPath = "/api/v1.0/version";
    static constexpr const char* kSignInCallback = "hollowfen://auth/callback";

    engine::Task<void> OnActiveUI() override;

    // The server list's change handler: the chosen address becomes the session's server.
    void OnQuarityChanged(const std::optional<std::string>& value);
    // Start the connect chain, or a sign-in that starts it; each returns at once.
    void OnConnectButtonClicked();
    void OnClickGoogleLogin();
    void OnClickLineLogin();
    // Whether the current server runs a newer app version than this one.
    engine::Task<bool> IsExistsNewVersion();
    void OnDeepLinkActivated(const std::string& url);

    // The version check's comparison: true when `server` has a greater major part, or the same
    // major and a greater minor. Both must be exactly three dot-separated parts (nothing trimmed)
    // whose first two are whole decimal numbers that fit an int; anything else is not newer.
    static bool IsNewerVersion(std::string_view app, std::string_view server);
    // A base address without its trailing '/' characters.
    static std::string WithoutTrailingSlash(std::string url);

    // Whether a chain or a sign-in is running.
    bool isBusy() const { return _busy; }

  protected:
    void Awake() override;
    void OnEnable() override;
    void OnDestroy() override;

  private:
    // Answers whether the app goes on (false: it is quitting for a newer version).
    engine::Task<bool> ConnectChain();
    engine::Task<void> SignInFlow(TarnLoginManager::FederationType type);
    engine::Task<void> TellUser(std::string title, std::string message);
    // Takes the one flow slot: false (and nothing changes) when a flow holds it already.
    bool BeginFlow();
    void EndFlow();
    void SetControlsEnabled(bool enabled);

    std::shared_ptr<engine::VisualElement> _root;
    std::shared_ptr<engine::DropdownField> _serverField;
    std::shared_ptr<engine::Button> _startButton;
    std::shared_ptr<engine::Button> _googleLoginButton;
    std::shared_ptr<engine::Button> _lineLoginButton;
    std::shared_ptr<engine::Button> _quitButton;
    std::shared_ptr<engine::Label> _version;

    int _deepLinkListener = 0;
    int _serverChangeCallback = 0;
    bool _bound = false;
    bool _busy = false;
};

}  // namespace TarnSystem

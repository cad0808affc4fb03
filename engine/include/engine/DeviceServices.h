#pragma once
// What the phone would provide: screen sleep, the browser, quitting, the app version, the private
// data directory, deep links, the microphone permission and the soft keyboard. The desktop
// implementation serves the app; the fake serves tests and records what was asked of it.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace engine {

enum class MicrophonePermission { Granted, Denied, DeniedForGood };

// The run-time permission the voice chat asks for.
constexpr const char* kRecordAudioPermission = "android.permission.RECORD_AUDIO";

// The answers to a permission request, each given the permission's name.
struct PermissionCallbacks {
    std::function<void(const std::string&)> granted;
    std::function<void(const std::string&)> denied;
    std::function<void(const std::string&)> deniedForGood;  // denied, and never ask again
};

class DeviceServices {
  public:
    virtual ~DeviceServices() = default;

    // true: the screen never sleeps; false: back to the device's own setting.
    virtual void SetScreenNeverSleep(bool neverSleep) = 0;
    virtual bool ScreenNeverSleep() const = 0;
    virtual void OpenUrl(const std::string& url) = 0;
    virtual void Quit() = 0;
    virtual bool QuitRequested() const = 0;
    virtual std::string AppVersion() const = 0;
    virtual std::filesystem::path PrivateDataDir() const = 0;
    virtual bool HasUserAuthorizedPermission(const std::string& permission) const = 0;
    // Asks the user; one of the callbacks runs on the main thread (or none, if the user never
    // answers).
    virtual void RequestUserPermission(const std::string& permission,
                                       PermissionCallbacks callbacks) = 0;
    // The soft keyboard's height in pixels, read from the bottom of the window's input-method
    // insets: 0 while it is hidden; none when the window has no insets to give (not attached
    // yet). Throws when the platform cannot answer.
    virtual std::optional<int> KeyboardInsetHeight() const = 0;
    // A text field took (true) or gave up (false) the keyboard focus.
    virtual void SetSoftKeyboardVisible(bool visible) = 0;

    // Deep links ("hollowfen://...") reaching the running app.
    int AddDeepLinkListener(std::function<void(const std::string&)> listener);
    void RemoveDeepLinkListener(int id);
    void RaiseDeepLink(const std::string& url);

    static DeviceServices& Current();
    static void Set(std::shared_ptr<DeviceServices> services);

  private:
    std::mutex mutex_;
    int nextId_ = 1;
    std::vector<std::pair<int, std::function<void(const std::string&)>>> deepLinkListeners_;
};

// Private data directory: HOLLOWFEN_DATA_DIR, else $XDG_DATA_HOME/hollowfen, else
// ~/.local/share/hollowfen.
std::filesystem::path DefaultPrivateDataDir();

class DesktopDeviceServices : public DeviceServices {
  public:
    explicit DesktopDeviceServices(std::string appVersion);
    void SetScreenNeverSleep(bool neverSleep) override;
    bool ScreenNeverSleep() const override { return neverSleep_; }
    // Only http and https addresses; xdg-open runs directly, without a shell. The address is
    // never logged: it can carry a sign-in token.
    void OpenUrl(const std::string& url) override;
    void Quit() override { quit_ = true; }
    bool QuitRequested() const override { return quit_; }
    std::string AppVersion() const override { return appVersion_; }
    std::filesystem::path PrivateDataDir() const override { return DefaultPrivateDataDir(); }
    bool HasUserAuthorizedPermission(const std::string&) const override { return true; }
    void RequestUserPermission(const std::string& permission,
                               PermissionCallbacks callbacks) override;
    // The desktop plays a phone whose soft keyboard stays hidden.
    std::optional<int> KeyboardInsetHeight() const override { return 0; }
    // The desktop types on its own keyboard: the soft keyboard stays hidden.
    void SetSoftKeyboardVisible(bool) override {}

  private:
    std::string appVersion_;
    bool neverSleep_ = false;
    bool quit_ = false;
};

class FakeDeviceServices : public DeviceServices {
  public:
    explicit FakeDeviceServices(std::filesystem::path dataDir, std::string appVersion = "1.0.0");
    void SetScreenNeverSleep(bool neverSleep) override;
    bool ScreenNeverSleep() const override { return neverSleep; }
    void OpenUrl(const std::string& url) override { openedUrls.push_back(url); }
    void Quit() override { quitCount++; }
    bool QuitRequested() const override { return quitCount > 0; }
    std::string AppVersion() const override { return appVersion; }
    std::filesystem::path PrivateDataDir() const override { return dataDir; }
    bool HasUserAuthorizedPermission(const std::string& permission) const override {
        return permission == kRecordAudioPermission &&
               microphoneAnswer == MicrophonePermission::Granted && microphoneAsked &&
               !permissionNeverAnswers;
    }
    void RequestUserPermission(const std::string& permission,
                               PermissionCallbacks callbacks) override;
    // Throws std::runtime_error(*keyboardInsetError) when that is set.
    std::optional<int> KeyboardInsetHeight() const override;
    void SetSoftKeyboardVisible(bool visible) override { softKeyboardCalls.push_back(visible); }

    std::filesystem::path dataDir;
    std::string appVersion;
    bool neverSleep = false;
    std::vector<bool> screenSleepCalls;  // every SetScreenNeverSleep argument
    std::vector<std::string> openedUrls;
    int quitCount = 0;
    MicrophonePermission microphoneAnswer = MicrophonePermission::Granted;
    bool microphoneAsked = false;
    std::vector<std::string> requestedPermissions;
    // A user who never answers: no callback runs.
    bool permissionNeverAnswers = false;
    // Set: the answer names this permission instead of the one asked for.
    std::optional<std::string> answerNamesPermission;
    std::optional<int> keyboardInset = 0;  // none: the window has no insets
    std::optional<std::string> keyboardInsetError;
    std::vector<bool> softKeyboardCalls;  // every SetSoftKeyboardVisible argument
};

}  // namespace engine

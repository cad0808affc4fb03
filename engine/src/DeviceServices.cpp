/*
 * Gives the program one current DeviceServices object and passes deep links on to the listeners
 * registered with it. Current() makes a desktop implementation on first use unless Set() has
 * installed another. The desktop and fake variants both post permission answers to the main thread
 * queue, so a callback runs when that queue is drained and not inside the request. The fake also
 * records calls and takes its answers from its fields.
 */
#include "engine/DeviceServices.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/Log.h"
#include "engine/MainThreadQueue.h"

extern char** environ;

namespace engine {
namespace {
// Allocated once and never freed, so it stays usable while other static objects are being
// destroyed. The same holds for the pointer below.
std::mutex& currentMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::shared_ptr<DeviceServices>& currentServices() {
    static auto* s = new std::shared_ptr<DeviceServices>();
    return *s;
}
}  // namespace

int DeviceServices::AddDeepLinkListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(mutex_);
    // Ids count upward and are not reused after a removal, so an old id cannot remove a newer
    // listener.
    int id = nextId_++;
    deepLinkListeners_.emplace_back(id, std::move(listener));
    return id;
}

// An unknown id changes nothing. A RaiseDeepLink() already under way works on its own copies and
// may still call the removed listener.
void DeviceServices::RemoveDeepLinkListener(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(deepLinkListeners_, [id](const auto& entry) { return entry.first == id; });
}

void DeviceServices::RaiseDeepLink(const std::string& url) {
    // Copied under the lock and called after it is released, so a listener can add or remove
    // listeners without blocking on mutex_.
    std::vector<std::function<void(const std::string&)>> listeners;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, listener] : deepLinkListeners_) listeners.push_back(listener);
    }
    for (auto& listener : listeners) listener(url);
}

DeviceServices& DeviceServices::Current() {
    std::lock_guard lock(currentMutex());
    auto& current = currentServices();
    if (!current) current = std::make_shared<DesktopDeviceServices>("1.0.0");
    // The reference does not share ownership: after a Set() the old object lives on only if
    // someone else holds it.
    return *current;
}

// Setting null makes the next Current() create a desktop implementation again.
void DeviceServices::Set(std::shared_ptr<DeviceServices> services) {
    std::lock_guard lock(currentMutex());
    currentServices() = std::move(services);
}

// The first variable that is set and not empty wins. HOLLOWFEN_DATA_DIR is used exactly as given,
// while XDG_DATA_HOME=/data gives /data/hollowfen.
std::filesystem::path DefaultPrivateDataDir() {
    if (const char* dir = std::getenv("HOLLOWFEN_DATA_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "hollowfen";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "hollowfen";
    return std::filesystem::temp_directory_path() / "hollowfen";
}

DesktopDeviceServices::DesktopDeviceServices(std::string appVersion)
    : appVersion_(std::move(appVersion)) {}

void DesktopDeviceServices::SetScreenNeverSleep(bool neverSleep) { neverSleep_ = neverSleep; }

void DesktopDeviceServices::OpenUrl(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        Log::Warning("OpenUrl: only http and https addresses are opened");
        return;
    }
    // No shell: the address is one argument and cannot become a command.
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid = 0;
    int rc =
        posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (rc != 0) {
        Log::Warning("OpenUrl: no browser could be started");
        return;
    }
    // Reap it in the background so that no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        // Blocks until the child ends, hence the separate thread. pid is captured by value because
        // OpenUrl may have returned by then.
        waitpid(pid, &status, 0);
    }).detach();
}

void DesktopDeviceServices::RequestUserPermission(const std::string& permission,
                                                  PermissionCallbacks callbacks) {
    // A desktop grants what a phone would ask for.
    MainThreadQueue::Main().Post([permission, callbacks = std::move(callbacks)] {
        // Calling an empty std::function would throw, so a caller may leave this callback out.
        if (callbacks.granted) callbacks.granted(permission);
    });
}

FakeDeviceServices::FakeDeviceServices(std::filesystem::path dir, std::string version)
    : dataDir(std::move(dir)), appVersion(std::move(version)) {}

std::optional<int> FakeDeviceServices::KeyboardInsetHeight() const {
    // A set error text takes precedence over the inset value and lets a caller's failure path be
    // exercised.
    if (keyboardInsetError) throw std::runtime_error(*keyboardInsetError);
    return keyboardInset;
}

void FakeDeviceServices::SetScreenNeverSleep(bool value) {
    neverSleep = value;
    screenSleepCalls.push_back(value);
}

void FakeDeviceServices::RequestUserPermission(const std::string& permission,
                                               PermissionCallbacks callbacks) {
    requestedPermissions.push_back(permission);
    if (permission == kRecordAudioPermission) microphoneAsked = true;
    // The request has been recorded by now, but the callbacks are dropped and none of them will
    // run.
    if (permissionNeverAnswers) return;
    // Read now and not when the queue is drained, so changing the field afterwards does not alter
    // an answer already on its way.
    const MicrophonePermission result = microphoneAnswer;
    // Lets the answer name a different permission from the one requested; without an override it
    // names the same one.
    const std::string named = answerNamesPermission.value_or(permission);
    MainThreadQueue::Main().Post([callbacks = std::move(callbacks), result, named] {
        // Every result other than Granted and Denied goes to deniedForGood.
        const auto& callback = result == MicrophonePermission::Granted  ? callbacks.granted
                               : result == MicrophonePermission::Denied ? callbacks.denied
                                                                        : callbacks.deniedForGood;
        if (callback) callback(named);
    });
}

}  // namespace engine

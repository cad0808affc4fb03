/*
 * Runs the entry screen, where the user picks an avatar, a name and a room and then joins. Each
 * activation rebuilds the avatar list from the cache folder, with the user's own avatar first, and
 * _avatarLocalPathMap links each listed name to its file. The dropdown handler reads that map to
 * show a thumbnail, and the start flow reads it to tell the server which avatar to use. Starting
 * checks the input, saves it, connects, and polls for a player id before it switches to the play
 * screen. _busy keeps a second start or an exit from running beside a start, and _buildGeneration
 * lets a newer list build replace one still waiting.
 */
#include "ui/TarnUIViewMain.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "accounts/TarnLoginManager.h"
#include "avatar_files/AvatarCache.h"
#include "avatar_files/TarnUtil.h"
#include "avatar_files/VrmMetaReader.h"
#include "avatar_files/VrmThumbnailFixedExtractor.h"
#include "engine/Log.h"
#include "engine/ui/Controls.h"
#include "session/TarnAvatarsManager.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIController.h"
#include "ui/TarnUIMessage.h"
#include "ui/TarnUIViewElements.h"
#include "ui/TarnUtilSetting.h"

namespace TarnSystem {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBlankHandle = "名前を入力してください。";
constexpr const char* kBlankRoom = "位相名を指定してください。";

// The length of the white space character that starts `text`, or 0: ASCII white space and the
// Unicode spaces a phone keyboard types (no-break, the ideographic space of Japanese input...).
std::size_t SpaceAt(std::string_view text) {
    if (text.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(text[0]);
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    static constexpr std::string_view kSpaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    // No entry is the beginning of another, so the order of the table does not matter.
    for (std::string_view space : kSpaces)
        if (text.starts_with(space)) return space.size();
    return 0;
}

// Finds the white space character that ends the text by trying tails of one to three bytes, three
// being the longest entry in SpaceAt. The tail must be that character and nothing more: in " a"
// the two-byte tail starts with a space, but SpaceAt returns 1, not 2, so it is rejected.
std::size_t SpaceBefore(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length)
        if (SpaceAt(text.substr(text.size() - length)) == length) return length;
    return 0;
}

std::vector<std::uint8_t> ReadWholeFile(const fs::path& path) {
    // Binary mode keeps the bytes as they are; text mode would translate line ends on some
    // platforms.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the file");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read the file");
    return bytes;
}

}  // namespace

// Strips one character per turn from each end; text made only of white space comes back empty,
// which is what ValidationMessage tests for.
std::string TarnUIViewMain::Trim(std::string_view text) {
    while (std::size_t n = SpaceAt(text)) text.remove_prefix(n);
    while (std::size_t n = SpaceBefore(text)) text.remove_suffix(n);
    return std::string(text);
}

// Returns an empty string when both fields are filled in. One problem gives a plain line, two give
// a bullet before each, and every line ends in CR LF.
std::string TarnUIViewMain::ValidationMessage(const std::string& handleName,
                                              const std::string& roomName) {
    std::vector<const char*> problems;
    if (Trim(handleName).empty()) problems.push_back(kBlankHandle);
    if (Trim(roomName).empty()) problems.push_back(kBlankRoom);
    std::string message;
    for (const char* problem : problems) {
        if (problems.size() == 2) message += "・";
        message += problem;
        message += "\r\n";
    }
    return message;
}

void TarnUIViewMain::OnEnable() {
    // The click handlers are not taken off in OnDisable, so binding again would make each click
    // fire twice and would overwrite the typed room name.
    if (_bound) return;
    _bound = true;
    ScreenElements elements(*this, "TarnUIViewMain");
    _root = elements.root();
    _avatarListField = elements.Get<engine::DropdownField>("AvatarList");
    _avatarImage = elements.Get<engine::VisualElement>("AvatarImage");
    _nameField = elements.Get<engine::TextField>("NameField");
    _roomField = elements.Get<engine::TextField>("RoomField");
    // The start button is the one element the template may lack, so its uses are guarded by a null
    // check.
    _startButton = elements.Find<engine::Button>("StartButton");
    _exitButton = elements.Get<engine::Button>("ExitButton");

    // Filled from the settings once; afterwards it keeps what the user typed.
    _roomField->SetValue(TarnUtilSetting::getInstance()->Settings.RoomName());
    _exitButton->AddClickHandler([this] { OnExitButtonClicked(); });
    if (_startButton) _startButton->AddClickHandler([this] { OnStartButtonClicked(); });
}

// A callback id of 0 means not registered, which keeps a repeated call from adding a second
// handler.
void TarnUIViewMain::OnInitialize() {
    _cachePath = TarnAvatarsManager::getInstance()->GetCachePath();
    if (_avatarListField && _dropdownCallback == 0)
        _dropdownCallback =
            _avatarListField->RegisterCallback<engine::ChangeEvent<std::optional<std::string>>>(
                [this](engine::ChangeEvent<std::optional<std::string>>& e) {
                    OnDropdownChanged(e.newValue);
                });
}

void TarnUIViewMain::OnDisable() {
    if (_avatarListField && _dropdownCallback != 0) {
        _avatarListField->UnregisterCallback(_dropdownCallback);
        // Back to 0, so that a later OnInitialize can register again.
        _dropdownCallback = 0;
    }
}

engine::Task<void> TarnUIViewMain::OnActiveUI() {
    engine::Task<void> build = InitializeAsync();
    co_await build;
}

// The display name is both the dropdown text and the map key, so it must be present and unique;
// the first file with a name wins. The choice is added only after the map has taken the entry, so
// each name on offer leads to a path.
bool TarnUIViewMain::AddEntry(const std::string& displayName, const std::string& path) {
    if (displayName.empty()) {
        engine::Log::Warning("表示名のないアバターを一覧から外します: " +
                             engine::Log::Escaped(fs::path(path).filename().string()));
        return false;
    }
    if (!_avatarLocalPathMap.emplace(displayName, path).second) {
        engine::Log::Warning(
            "表示名が重複するアバターを一覧から外します: " + engine::Log::Escaped(displayName) +
            " (" + engine::Log::Escaped(fs::path(path).filename().string()) + ")");
        return false;
    }
    _avatarListField->choices.push_back(displayName);
    return true;
}

engine::Task<void> TarnUIViewMain::InitializeAsync() {
    if (!_avatarListField || !_nameField)
        throw std::runtime_error("TarnUIViewMain: the screen's elements are not bound");
    // The screen goes with the scene when the app quits while the lookup is out.
    engine::Ref<TarnUIViewMain> self(this);
    // Marks this build as the newest. If the screen is activated again while build 1 waits for the
    // lookup, build 2 clears the list and fills it; build 1 then finds 1 != 2, ends its own
    // progress step and leaves the list alone, which would otherwise be filled twice.
    const int build = ++_buildGeneration;
    // OnDropdownChanged ignores the empty value, so the old thumbnail stays until a new entry is
    // selected.
    _avatarListField->SetValue(std::nullopt);
    _avatarListField->choices.clear();
    _avatarLocalPathMap.clear();
    // Unlike the room name, the handle is reset to the saved one at each activation.
    _nameField->SetValue(TarnUtilSetting::getInstance()->Settings.HandleName());

    if (TarnLoginManager::getInstance()->IsLoggedIn()) {
        engine::Task<std::optional<std::string>> lookup =
            TarnLoginManager::getInstance()->GetMyAvatarFileName();
        std::optional<std::string> ownFile = co_await lookup;
        if (!self) co_return;
        if (build != _buildGeneration) {
            TarnUI::getInstance()->ProgressEnd();
            co_return;
        }
        // Added before the shared files, so that it becomes the entry at index 0 and wins when a
        // shared avatar has the same display name.
        if (ownFile) AddOwnAvatar(*ownFile);
    }
    LoadAllVrmFiles();

    // Selects the first entry (which shows its thumbnail); an empty list selects nothing.
    _avatarListField->SetIndex(0);
    // The top screen's steps are balanced; this end follows them (the count is not clamped).
    TarnUI::getInstance()->ProgressEnd();
}

void TarnUIViewMain::AddOwnAvatar(const std::string& fileName) {
    // Joining an absolute name would replace the cache path, and one with parent steps would lead
    // out of the folder, so only a plain file name goes on.
    if (!AvatarCache::IsPlainFileName(fileName)) return;
    fs::path path = fs::path(_cachePath) / fileName;
    std::error_code ec;
    // The error code overload does not throw; a file that is absent or cannot be examined just
    // gives no entry.
    if (!fs::is_regular_file(path, ec)) return;
    std::string displayName;
    try {
        // The user's own file is stored encrypted, so it is decrypted in memory and its name read
        // from the bytes, while the shared files are read by path.
        std::vector<std::uint8_t> decrypted =
            TarnUtil::Decrypt(ReadWholeFile(path), TarnUtil::GetEncryptionKey());
        displayName = VrmMetaReader::GetVrmName(decrypted);
    } catch (const std::exception& e) {
        // The shared avatars are listed all the same.
        engine::Log::Warning("マイアバターを開けないため一覧から外します: " +
                             engine::Log::Escaped(fileName) + ": " + e.what());
        return;
    }
    AddEntry(displayName, path.string());
}

void TarnUIViewMain::LoadAllVrmFiles() {
    std::error_code ec;
    fs::directory_iterator it(_cachePath, ec), end;
    // A cache folder that cannot be opened leaves the list with the own avatar at most; the screen
    // still comes up.
    if (ec) {
        engine::Log::Warning("アバターキャッシュを読めません: " + ec.message());
        return;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            engine::Log::Warning("アバターキャッシュを読めません: " + ec.message());
            return;
        }
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        std::error_code typeError;
        // The comparison is case sensitive. Avatar_12.vrm is listed, while Avatar_12.VRM,
        // Avatar_12.png and 12.vrm are passed over.
        if (path.extension() != ".vrm" || !it->is_regular_file(typeError)) continue;
        if (!name.starts_with("Avatar_")) continue;
        AddEntry(VrmMetaReader::GetVrmName(path), path.string());
    }
}

void TarnUIViewMain::OnDropdownChanged(const std::optional<std::string>& value) {
    if (!value) return;
    auto entry = _avatarLocalPathMap.find(*value);
    if (entry == _avatarLocalPathMap.end() || !_avatarImage) return;
    // The thumbnail lies in the cache under the avatar's stem: Avatar_12.vrm leads to
    // Avatar_12.png.
    fs::path thumbnail = fs::path(_cachePath) / (fs::path(entry->second).stem().string() + ".png");
    // Stays empty if loading fails and is assigned all the same, so the previous avatar's picture
    // does not remain beside the new name.
    VrmThumbnailFixedExtractor::Texture image;
    try {
        image = VrmThumbnailFixedExtractor::LoadTextureFromPng(thumbnail);
    } catch (const std::exception& e) {
        engine::Log::Warning("サムネイルを読めません: " +
                             engine::Log::Escaped(thumbnail.filename().string()) + ": " + e.what());
    }
    _avatarImage->style.backgroundImage = image;
}

void TarnUIViewMain::SetControlsEnabled(bool enabled) {
    if (_startButton) _startButton->SetEnabled(enabled);
    if (_exitButton) _exitButton->SetEnabled(enabled);
}

void TarnUIViewMain::OnStartButtonClicked() {
    if (_busy) return;
    _busy = true;
    SetControlsEnabled(false);
    // The lambda captures nothing and takes the screen as a parameter: parameters are copied into
    // the coroutine's frame, while captures would go with the temporary lambda at the first
    // suspension.
    [](engine::Ref<TarnUIViewMain> self) -> engine::Task<void> {
        try {
            engine::Task<void> flow = self->StartFlow();
            co_await flow;
        } catch (const std::exception& e) {
            // The task is forgotten, so no caller could receive the exception; it is logged here
            // and the controls are enabled again below.
            engine::Log::Error(std::string("TarnUIViewMain: the start failed: ") + e.what());
        }
        if (!self) co_return;
        self->_busy = false;
        self->SetControlsEnabled(true);
    }(this)
                                                .Forget();
}

void TarnUIViewMain::OnExitButtonClicked() {
    if (_busy) return;
    ExitFlow().Forget();
}

// Ends quietly when the input is invalid (after telling the user) or no listed avatar is selected.
// In the second case the names have already been saved.
engine::Task<void> TarnUIViewMain::StartFlow() {
    if (!_nameField || !_roomField || !_avatarListField)
        throw std::runtime_error("TarnUIViewMain: the screen's elements are not bound");
    const std::string handleName = _nameField->value();
    const std::string roomName = _roomField->value();

    std::string problems = ValidationMessage(handleName, roomName);
    if (!problems.empty()) {
        engine::Task<void> told = ShowOkBox(_controller.get(), "警告", problems);
        co_await told;
        co_return;
    }

    // The room name is saved and sent as typed; the handle is saved trimmed, but the session's
    // player name keeps what was typed.
    TarnUtilSetting::UserSettings& settings = TarnUtilSetting::getInstance()->Settings;
    settings.RoomName(roomName);
    settings.HandleName(Trim(handleName));
    TarnAvatarsManager* session = TarnAvatarsManager::getInstance();
    session->SetPlayerName(handleName);

    const std::optional<std::string>& selected = _avatarListField->value();
    if (!selected) co_return;
    auto entry = _avatarLocalPathMap.find(*selected);
    if (entry == _avatarLocalPathMap.end()) co_return;
    // The server is given the file name without its extension, not the display name: Avatar_12 for
    // Avatar_12.vrm.
    const std::string vrmName = fs::path(entry->second).stem().string();

    TarnUIController* controller = _controller.get();
    if (!controller) throw std::runtime_error("TarnUIViewMain: the screen has no controller");
    TarnUI::getInstance()->ProgressStart("Connect\r\nAvatarServer");
    controller->ConnectAvatarServer(vrmName, roomName, handleName);
    // The screen goes with the scene when the app quits during the wait.
    engine::Ref<TarnUIViewMain> self(this);

    bool joined = false;
    // Checks once at the start and once after each wait. If kPlayerIdChecks were 3, there would be
    // four checks and three waits before giving up.
    for (int check = 0;; ++check) {
        std::optional<std::string> playerId = session->GetPlayerId();
        if (playerId && !playerId->empty()) {
            joined = true;
            break;
        }
        if (check == kPlayerIdChecks) break;
        co_await engine::Delay(kPlayerIdInterval);
        // Must precede the next turn of the loop, since the screen may have gone during the delay.
        if (!self) co_return;
    }
    TarnUI::getInstance()->ProgressEnd();
    if (!self) co_return;

    if (joined) {
        engine::Task<void> change = ChangeUI("PlayUI");
        co_await change;
        co_return;
    }
    // No room: whatever the connection began is closed (and the screen may sleep again), and
    // the user stays here to try again.
    engine::Log::Warning("TarnUIViewMain: no player id came from the room; staying on the screen");
    // Not awaited, so the error box does not have to wait for the connection to close.
    session->DisconnectServer().Forget();
    engine::Task<void> told =
        ShowOkBox(_controller.get(), "接続エラー", "位相に接続できませんでした。\r\n");
    co_await told;
}

// Goes to the top screen whether or not anyone was logged in.
engine::Task<void> TarnUIViewMain::ExitFlow() {
    if (TarnLoginManager::getInstance()->IsLoggedIn())
        TarnLoginManager::getInstance()->LogoutAsync();
    engine::Task<void> change = ChangeUI("TopUI");
    co_await change;
}

}  // namespace TarnSystem

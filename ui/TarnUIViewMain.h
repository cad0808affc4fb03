#pragma once
// The main screen: the user picks an avatar of the avatar cache (the own avatar when signed in,
// then the shared ones), types a handle name and a room name, and enters the room; the exit
// button signs out (when signed in) and goes back to the top screen.
//
// The list is rebuilt at every activation. Display names are the keys of the path map, one path
// per name: an avatar whose name is already listed, that has no name, or an own avatar that does
// not decrypt is left out (logged) and the listing goes on.
//
// One start at a time: while a start runs, the start and exit buttons are disabled. A start whose
// room connection gives no player id tells the user and stays on this screen.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Task.h"
#include "ui/TarnUIViewBase.h"

namespace engine {
class Button;
class DropdownField;
class TextField;
class VisualElement;
}  // namespace engine

namespace TarnSystem {

class TarnUIViewMain : public TarnUIViewBase {
  public:
    // Checks of the room session's player id while the room connection runs, a second apart.
    static constexpr int kPlayerIdChecks = 60;
    static constexpr double kPlayerIdInterval = 1.0;

    void OnInitialize() override;
    engine::Task<void> OnActiveUI() override;

    engine::Task<void> InitializeAsync();
    // Appends the shared avatars of the cache to the list, in directory order.
    void LoadAllVrmFiles();
    void OnDropdownChanged(const std::optional<std::string>& value);
    // Starts the start flow, or the exit flow; each returns at once.
    void OnStartButtonClicked();
    void OnExitButtonClicked();

    // The text without the white space (ASCII and Unicode spaces) at both ends.
    static std::string Trim(std::string_view text);
    // The validation box's message for the two texts; empty when both are filled in.
    static std::string ValidationMessage(const std::string& handleName,
                                         const std::string& roomName);

    bool isBusy() const { return _busy; }
    // The display names listed and their files (for tools that show the list).
    const std::map<std::string, std::string>& avatarLocalPathMap() const {
        return _avatarLocalPathMap;
    }

  protected:
    void OnEnable() override;
    void OnDisable() override;

  private:
    engine::Task<void> StartFlow();
    engine::Task<void> ExitFlow();
    // Lists the own avatar's file (the server's name for it) when it is a plain file name, the
    // cache holds it and it opens.
    void AddOwnAvatar(const std::string& fileName);
    // Adds one entry; false (logged) when the name is empty or listed already.
    bool AddEntry(const std::string& displayName, const std::string& path);
    void SetControlsEnabled(bool enabled);

    std::shared_ptr<engine::VisualElement> _root;
    std::shared_ptr<engine::DropdownField> _avatarListField;
    std::shared_ptr<engine::VisualElement> _avatarImage;
    std::shared_ptr<engine::TextField> _nameField;
    std::shared_ptr<engine::TextField> _roomField;
    std::shared_ptr<engine::Button> _startButton;  // optional in the template
    std::shared_ptr<engine::Button> _exitButton;
    std::map<std::string, std::string> _avatarLocalPathMap;

    std::string _cachePath;
    // Counts the list builds: a build that resumes after a later one has begun leaves the list
    // to it (a switch can come while the own-avatar lookup is out).
    int _buildGeneration = 0;
    int _dropdownCallback = 0;
    bool _bound = false;
    bool _busy = false;
};

}  // namespace TarnSystem

#pragma once
// The floating label with a player's display name, kept above the avatar's head in the play
// screen's UI document, raised the farther the camera is, and hidden when the head is behind the
// camera or something stands between the camera and the head.
#include <memory>
#include <optional>
#include <string>

#include "engine/GameObject.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Panel.h"

namespace TarnSystem {

class TarnAvatarNamePlate : public engine::Component {
  public:
    // Takes effect at the plate's start-up step; a name set later does not reach the label.
    void SetPlayerName(std::optional<std::string> playerName);

    std::optional<std::string> _playerName = std::string("---");
    std::shared_ptr<engine::VisualElement> _nameContainer;
    std::shared_ptr<engine::Label> _nameLabel;
    engine::Ref<engine::UIDocument> _uiDocument;

  protected:
    void Start() override { InitializeNameLabel(); }
    void LateUpdate() override;
    void OnDestroy() override;

  private:
    friend class TarnAvatarNamePlateTestAccess;

    void InitializeNameLabel();
    // Makes the label in the document's name container (made first when the document has none).
    void CreateLabel(engine::UIDocument& document);
};

}  // namespace TarnSystem

/*
 * Builds one text label per avatar inside a container shared by all plates, then places that label
 * again in every late update. The name is read once, when the label is created, so it has to be
 * set before the start-up step. Each late update derives an anchor above the head, runs two
 * visibility tests, and writes a panel position only if both pass. When no label could be made,
 * the late update returns early and destruction has nothing to remove.
 */
#include "actors/TarnAvatarNamePlate.h"

#include <algorithm>

#include "avatar_files/TarnUtil.h"
#include "engine/Camera.h"
#include "engine/Log.h"
#include "engine/physics/Physics.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIViewBase.h"

namespace TarnSystem {

namespace {
constexpr const char* kContainerName = "NameTagContainer";
}

void TarnAvatarNamePlate::SetPlayerName(std::optional<std::string> playerName) {
    _playerName = std::move(playerName);
    // Reads the member because the parameter has already been moved from.
    engine::Log::Info("名前: " + engine::Log::Escaped(_playerName.value_or("")));
}

void TarnAvatarNamePlate::InitializeNameLabel() {
    // Without a UI controller there is no play screen to draw on: no label.
    TarnUI* ui = TarnUI::getInstance();
    if (ui->Controller() == nullptr) return;
    TarnUIViewBase* playUI = ui->GetTarnUI("PlayUI");
    engine::UIDocument* document =
        playUI != nullptr ? playUI->gameObject()->GetComponent<engine::UIDocument>() : nullptr;
    // Returning here leaves the label null, which the late update checks before using it.
    if (document == nullptr) {
        engine::Log::Error("UIDocument がシーンにありません");
        return;
    }
    CreateLabel(*document);
}

void TarnAvatarNamePlate::CreateLabel(engine::UIDocument& document) {
    _uiDocument = &document;
    const auto& root = document.rootVisualElement();
    // Looked up by name, so the first plate creates the container and later plates in the same
    // document find it.
    _nameContainer = root->Q(kContainerName);
    if (!_nameContainer) {
        // One container covering the whole panel holds every avatar's label.
        _nameContainer = std::make_shared<engine::VisualElement>(kContainerName);
        _nameContainer->style.position = engine::Position::Absolute;
        _nameContainer->style.left = engine::Length::Pixels(0);
        _nameContainer->style.top = engine::Length::Pixels(0);
        _nameContainer->style.right = engine::Length::Pixels(0);
        _nameContainer->style.bottom = engine::Length::Pixels(0);
        // The container spans the whole panel; if it could be picked, it would take pointer input
        // meant for the elements beneath it.
        _nameContainer->pickingMode = engine::PickingMode::Ignore;
        root->Add(_nameContainer);
    }

    _nameLabel = std::make_shared<engine::Label>(_playerName.value_or(""));
    engine::Style& s = _nameLabel->style;
    s.position = engine::Position::Absolute;
    _nameLabel->pickingMode = engine::PickingMode::Ignore;
    s.color = glm::vec4(1.0f, 1.0f, 1.0f, 1.0f);
    s.fontStyle = engine::FontStyle::Bold;
    s.fontSize = 12.0f;
    s.backgroundColor = glm::vec4(0.0f, 0.0f, 0.0f, 0.5f);
    s.paddingLeft = engine::Length::Pixels(4);
    s.paddingRight = engine::Length::Pixels(4);
    s.paddingTop = engine::Length::Pixels(2);
    s.paddingBottom = engine::Length::Pixels(2);
    s.borderTopLeftRadius = s.borderTopRightRadius = 4.0f;
    s.borderBottomLeftRadius = s.borderBottomRightRadius = 4.0f;
    // Centred on its anchor point.
    s.translate = {engine::Length::Percent(-50), engine::Length::Percent(-50)};
    _nameContainer->Add(_nameLabel);
}

void TarnAvatarNamePlate::LateUpdate() {
    engine::Camera* camera = engine::Camera::main();
    if (!_nameLabel || camera == nullptr) {
        engine::Log::Info("メインカメラやラベルが未生成");
        return;
    }
    // Read again every frame, so a changed font size setting reaches existing labels; this
    // replaces the 12 set at creation.
    _nameLabel->style.fontSize = TarnUI::getInstance()->GetFontSize() - 3.0f;

    engine::GameObject* avatar = gameObject();
    engine::Vector3 cameraPosition = camera->transform()->position();
    // Farther cameras see the label higher, so that it clears the head at any size on screen.
    float distance = glm::distance(cameraPosition, avatar->transform()->position());
    // Up to 5 m away the label sits 0.3 above the head, at 17.5 m t is 0.5 and the height 0.9, and
    // from 30 m on it stays at 1.5.
    float t = std::clamp((distance - 5.0f) / 25.0f, 0.0f, 1.0f);
    float height = 0.3f + 1.2f * t;
    engine::Vector3 head = TarnUtil::GetHeadPosition(avatar);
    engine::Vector3 anchor = head + avatar->transform()->up() * height;

    if (camera->WorldToScreenPoint(anchor).z < 0.0f) {
        // Behind the camera a projection lands mirrored on the screen: hide instead.
        _nameLabel->style.display = engine::DisplayStyle::None;
        return;
    }

    // The ray ends at the head, not at the raised anchor, so objects behind the avatar do not
    // count as cover.
    engine::Vector3 toHead = head - cameraPosition;
    float length = glm::length(toHead);
    // A camera exactly at the head gives no direction to cast along, so the cover test is skipped.
    if (length > 0.0f) {
        // All hits are needed, since the nearest may be the avatar's own collider with a wall
        // behind it. Trigger volumes do not count as cover.
        auto hits = engine::Physics::RaycastAll(cameraPosition, toHead, length,
                                                engine::Physics::kDefaultRaycastLayers,
                                                engine::QueryTriggerInteraction::Ignore);
        for (const auto& hit : hits) {
            engine::GameObject* other = hit.gameObject();
            // The avatar's own colliders never hide its label.
            if (other != nullptr && other != avatar &&
                !other->transform()->IsChildOf(avatar->transform())) {
                _nameLabel->style.display = engine::DisplayStyle::None;
                return;
            }
        }
    }

    // Undoes a hide from an earlier frame.
    _nameLabel->style.display = engine::DisplayStyle::Flex;
    engine::Panel* panel = _nameLabel->panel();
    const engine::Panel& target = panel != nullptr ? *panel : *engine::Panel::Default();
    engine::Vector2 point = engine::CameraTransformWorldToPanel(target, anchor, *camera);
    _nameLabel->style.left = engine::Length::Pixels(point.x);
    _nameLabel->style.top = engine::Length::Pixels(point.y);
}

void TarnAvatarNamePlate::OnDestroy() {
    // The container is shared by every plate and stays.
    if (_nameLabel && _nameContainer && _nameLabel->parent() == _nameContainer.get())
        _nameContainer->Remove(_nameLabel.get());
}

}  // namespace TarnSystem

/*
 * Supplies the UI side of the camp: the template library, the screen prefabs and the controller
 * that refers to them. CreateUIController attaches the controller to the object shared with the
 * map streamer, then fills its fields by looking up scene objects by name, so the cameras,
 * starting point and sun must be created first. Prefabs only record which template to show; the
 * template is loaded through UiTemplates when an object is made from one.
 */
#include "app/scene/CampUi.h"

#include "app/scene/CampWorld.h"
#include "app/scene/Icons.h"
#include "engine/Environment.h"
#include "engine/Light.h"
#include "engine/Rendering.h"
#include "engine/Resources.h"
#include "engine/Settings.h"
#include "ui/AndroidInsetsKeyboardResizer.h"
#include "ui/DebugView.h"
#include "ui/TarnUIController.h"
#include "ui/TarnUIMessage.h"
#include "ui/TarnUIProgress.h"
#include "ui/TarnUIViewMain.h"
#include "ui/TarnUIViewMenu.h"
#include "ui/TarnUIViewTop.h"
#include "ui/TarniUIViewPlay.h"

#ifndef HOLLOWFEN_UI_TEMPLATES_DIR
#error "HOLLOWFEN_UI_TEMPLATES_DIR names the UI templates folder"
#endif

namespace hollowfen::scene {

namespace {

// Above every screen: the progress overlay, and message boxes above it.
constexpr float kProgressOrder = 100.0f;
// Screens use the default order 0 and the menu 10, which leaves room for further layers below the
// overlays.
constexpr float kMessageOrder = 200.0f;
// The room menu opens over the play screen.
constexpr float kMenuOrder = 10.0f;

std::shared_ptr<engine::Material> Skybox(const std::string& name, glm::vec4 top,
                                         glm::vec4 horizon) {
    auto material = std::make_shared<engine::Material>("Skybox/Gradient");
    material->name = name;
    material->SetColor("_TopColor", top);
    material->SetColor("_HorizonColor", horizon);
    return material;
}

}  // namespace

engine::TemplateLibrary& UiTemplates() {
    // Built on the first call and kept for the life of the process. The setting is read just that
    // once, so a later change to it has no effect; tests or start-up code must set it before any
    // template is loaded.
    static engine::TemplateLibrary library([] {
        std::string dir = engine::Settings::Current().GetString("ui_templates_dir");
        // An unset folder setting falls back to the path compiled in by the build.
        return std::filesystem::path(dir.empty() ? HOLLOWFEN_UI_TEMPLATES_DIR : dir);
    }());
    return library;
}

std::vector<std::shared_ptr<const engine::Prefab>> ScreenPrefabs() {
    // The order matters: the first entry is the start screen. Nothing is read from disk here, so a
    // wrong template name shows up only when its screen is created.
    return {
        // The screens, in registration order: "TopUI", "MainUI", "PlayUI", "MenuUI".
        UiDocumentPrefab<TarnSystem::TarnUIViewTop>("TopUI"),
        // Its name and room fields are kept above the soft keyboard.
        UiDocumentPrefab<TarnSystem::TarnUIViewMain, TarnSystem::AndroidInsetsKeyboardResizer>(
            "MainUI"),
        // Its chat field too.
        UiDocumentPrefab<TarnSystem::TarniUIViewPlay, TarnSystem::AndroidInsetsKeyboardResizer>(
            "PlayUI"),
        // Over the play screen.
        UiDocumentPrefab<TarnSystem::TarnUIViewMenu>("MenuUI", kMenuOrder),
    };
}

TarnSystem::TarnUIController* CreateUIController() {
    engine::GameObject* object = CreateStreamingController();
    auto* controller = object->GetComponent<TarnSystem::TarnUIController>();
    // A second call returns the existing controller untouched. Its references are not looked up
    // again, so objects created after the first call are not picked up.
    if (controller) return controller;

    controller = object->AddComponent<TarnSystem::TarnUIController>();
    // The on-screen log view, off until the controller's SetDebugView switches it on.
    object->AddComponent<TarnSystem::DebugView>()->SetEnabled(false);
    // Each lookup that fails leaves its field as it was, which lets the controller be made in a
    // scene that lacks some of these objects.
    if (engine::GameObject* top = engine::GameObject::Find("Main Camera"))
        controller->_topCamera = top->GetComponent<engine::Camera>();
    if (engine::GameObject* fps = engine::GameObject::Find("FpsCamera"))
        controller->_fpsCamera = fps->GetComponent<engine::Camera>();
    // In the full camp AddAmbientSound has already registered the mixer, so this loads that same
    // one. Making a second would leave the controller's volume settings acting on groups that no
    // source plays through.
    controller->_audioMixer = engine::Resources::Load<engine::AudioMixer>("TarnAudioMixer");
    if (!controller->_audioMixer) controller->_audioMixer = MakeAudioMixer();
    if (engine::GameObject* start = engine::GameObject::Find("StartPoint"))
        controller->_startingPoint = start->transform();
    if (engine::GameObject* sun = engine::GameObject::Find("Directional Light"))
        controller->_directionalLight = sun->GetComponent<engine::Light>();

    // Every sky is its own material with a top and a horizon colour, kept by the controller so
    // that it can swap between them.
    controller->_dawnSkybox = Skybox("Sky_Dawn", {0.45f, 0.5f, 0.75f, 1}, {0.95f, 0.7f, 0.6f, 1});
    controller->_noonSkybox = Skybox("Sky_Noon", {0.25f, 0.5f, 0.9f, 1}, {0.75f, 0.85f, 0.95f, 1});
    controller->_cloudSkybox = Skybox("Sky_Cloud", {0.6f, 0.62f, 0.65f, 1}, {0.8f, 0.8f, 0.8f, 1});
    controller->_duskSkybox = Skybox("Sky_Dusk", {0.35f, 0.3f, 0.6f, 1}, {1.0f, 0.5f, 0.3f, 1});
    controller->_eveningSkybox =
        Skybox("Sky_Evening", {0.02f, 0.03f, 0.1f, 1}, {0.1f, 0.15f, 0.3f, 1});
    // The scene opens at noon.
    engine::SkyboxSettings::SetSkybox(controller->_noonSkybox);

    // The overlays are held in their own fields and stay out of the screen list, so they are not
    // registered as screens.
    controller->_uiProgressPrefab =
        UiDocumentPrefab<TarnSystem::TarnUIProgress>("TarnUIProgress", kProgressOrder);
    controller->_uiMessagePrefab =
        UiDocumentPrefab<TarnSystem::TarnUIMessage>("TarnUIMessage", kMessageOrder);
    // The play screen loads its icons by name when it is made.
    RegisterIcons();
    // Assigned after the icons are registered, so no screen can be made from this list before its
    // icons exist.
    controller->_uiDocPrefabList = ScreenPrefabs();
    return controller;
}

}  // namespace hollowfen::scene

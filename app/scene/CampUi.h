#pragma once
// The scene data of the app's screens and overlays: the UI templates, read by name from one
// folder (app/scene/ui/ of the source tree, or the "ui_templates_dir" setting), the template
// objects built from them, and the scene object "TarnUIController" with its references.
//
// A screen is added to the app by one line in ScreenPrefabs() (CampUi.cpp).
#include <memory>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/ui/Panel.h"
#include "engine/ui/Template.h"

namespace TarnSystem {
class TarnUIController;
}

namespace hollowfen::scene {

// The templates and style sheets of the UI folder, read once and kept.
engine::TemplateLibrary& UiTemplates();

// A template object: a UI document showing the template file `templateName` (at `sortingOrder`
// among the documents), then a component T beside it and the components `Also`, in that order.
// The object is named after the template.
template <typename T, typename... Also>
std::shared_ptr<const engine::Prefab> UiDocumentPrefab(const std::string& templateName,
                                                       float sortingOrder = 0.0f) {
    return std::make_shared<const engine::Prefab>(
        engine::Prefab{templateName, [templateName, sortingOrder](engine::GameObject& root) {
                           auto* document = root.AddComponent<engine::UIDocument>();
                           document->visualTreeAsset = UiTemplates().Load(templateName);
                           document->sortingOrder = sortingOrder;
                           root.AddComponent<T>();
                           (root.AddComponent<Also>(), ...);
                       }});
}

// The screen templates in registration order; the first is the start screen.
std::vector<std::shared_ptr<const engine::Prefab>> ScreenPrefabs();

// Adds the controller to the scene object "TarnUIController" (which CreateStreamingController
// made) with its references: the cameras "Main Camera" (orbit) and "FpsCamera", the mixer, the
// starting point, the sun, the skyboxes, the screens and the overlays.
TarnSystem::TarnUIController* CreateUIController();

}  // namespace hollowfen::scene

/*
 * Maps screen names to live UI roots and back, asking the UI facade on each call and keeping no
 * pointers of its own.
 */
#include "app/hollowfen/AppScreens.h"

#include <exception>

#include "engine/ui/Panel.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIViewBase.h"

namespace hollowfen::app {

std::shared_ptr<engine::VisualElement> AppScreens::ScreenRoot(const std::string& name) {
    TarnSystem::TarnUIViewBase* screen = nullptr;
    try {
        screen = TarnSystem::TarnUI::getInstance()->GetTarnUI(name);
    } catch (const std::exception&) {
        return nullptr;  // not a registered screen
    }
    if (!screen) return nullptr;
    auto* document = screen->GetComponent<engine::UIDocument>();
    return document ? document->rootVisualElement() : nullptr;
}

// Compares by identity, so only a document's root element matches, not an element inside it; no
// match gives an empty string.
std::string AppScreens::NameOf(const engine::VisualElement& documentRoot) {
    for (const char* name : kNames)
        if (ScreenRoot(name).get() == &documentRoot) return name;
    return "";
}

}  // namespace hollowfen::app

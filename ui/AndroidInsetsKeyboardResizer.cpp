/*
 * OnEnable picks up the document's root, and each Update then measures the keyboard and sets the
 * padding through BottomPadding. Without a document there is no root and Update does nothing.
 */
#include "ui/AndroidInsetsKeyboardResizer.h"

#include <cmath>
#include <string>

#include "engine/Camera.h"
#include "engine/DeviceServices.h"
#include "engine/Log.h"
#include "engine/ui/Panel.h"

namespace TarnSystem {

float AndroidInsetsKeyboardResizer::BottomPadding(float keyboardPixels, float rootHeight,
                                                  float screenPixels) {
    // Written as negations so that NaN is turned away too. A 600 pixel keyboard on a 1920 pixel
    // screen with a 960 unit root gives 300.
    if (!(keyboardPixels > 0.0f) || !(screenPixels > 0.0f)) return 0.0f;
    const float padding = keyboardPixels * (rootHeight / screenPixels);
    return std::isfinite(padding) ? padding : 0.0f;
}

void AndroidInsetsKeyboardResizer::OnEnable() {
    if (auto* document = GetComponent<engine::UIDocument>()) _root = document->rootVisualElement();
}

void AndroidInsetsKeyboardResizer::Update() {
    if (!_root) return;
    float height = 0.0f;
    try {
        // No insets (a window not attached yet) leaves the height at 0.
        if (std::optional<int> bottom = engine::DeviceServices::Current().KeyboardInsetHeight())
            height = static_cast<float>(*bottom);
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("WindowInsetsの取得に失敗: ") + e.what());
    }
    // Also set when the height is 0, so the padding goes once the keyboard closes.
    _root->style.paddingBottom = engine::Length::Pixels(BottomPadding(
        height, _root->layout().height, static_cast<float>(engine::Screen::height())));
}

}  // namespace TarnSystem

/*
 * Shows or hides the loading overlay and turns its spinner while it is visible. The overlay's
 * display style is the only on/off state: ShowLoading and HideLoading write it, and Update reads
 * it and leaves the angle alone while hidden. Awake must have bound the elements before the other
 * calls are made.
 */
#include "ui/TarnUIProgress.h"

#include <stdexcept>

#include "engine/Time.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Panel.h"
#include "ui/TarnUIBound.h"

namespace TarnSystem {

void TarnUIProgress::Awake() {
    auto* document = GetComponent<engine::UIDocument>();
    const auto root = document ? document->rootVisualElement() : nullptr;
    if (root) {
        _loadingOverlay = root->Q("LoadingOverlay");
        _spinner = root->Q("Spinner");
        _progressText = root->Q<engine::Label>("ProgressText");
    }
    // Outside the check on root, so a missing document or overlay already fails here.
    HideLoading();
}

void TarnUIProgress::ShowLoading(const std::string& caption) {
    Bound(_loadingOverlay, "LoadingOverlay", "TarnUIProgress").style.display =
        engine::DisplayStyle::Flex;
    _currentAngle = 0.0f;
    Bound(_progressText, "ProgressText", "TarnUIProgress").text = caption;
}

void TarnUIProgress::HideLoading() {
    Bound(_loadingOverlay, "LoadingOverlay", "TarnUIProgress").style.display =
        engine::DisplayStyle::None;
}

void TarnUIProgress::SetProgress(const std::string& caption) {
    Bound(_progressText, "ProgressText", "TarnUIProgress").text = caption;
}

void TarnUIProgress::Update() {
    if (!_loadingOverlay || _loadingOverlay->style.display.value() != engine::DisplayStyle::Flex)
        return;
    // Once round per second.
    _currentAngle += 360.0f * engine::Time::deltaTime();
    // At 350 degrees a frame of 0.05 s adds 18, and 368 is stored as 8.
    if (_currentAngle >= 360.0f) _currentAngle -= 360.0f;
    Bound(_spinner, "Spinner", "TarnUIProgress").style.rotate = _currentAngle;
}

}  // namespace TarnSystem

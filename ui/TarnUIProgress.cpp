#include "ui/TarnUIProgress.h"

#include <stdexcept>

#include "engine/Time.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Panel.h"

namespace TarnSystem {

namespace {

template <typename T>
T& Bound(const std::shared_ptr<T>& element, const char* name) {
    if (!element)
        throw std::runtime_error(std::string("TarnUIProgress: no element \"") + name +
                                 "\" in the overlay");
    return *element;
}

}  // namespace

void TarnUIProgress::Awake() {
    auto* document = GetComponent<engine::UIDocument>();
    const auto root = document ? document->rootVisualElement() : nullptr;
    if (root) {
        _loadingOverlay = root->Q("LoadingOverlay");
        _spinner = root->Q("Spinner");
        _progressText = root->Q<engine::Label>("ProgressText");
    }
    HideLoading();
}

void TarnUIProgress::ShowLoading(const std::string& caption) {
    Bound(_loadingOverlay, "LoadingOverlay").style.display = engine::DisplayStyle::Flex;
    _currentAngle = 0.0f;
    Bound(_progressText, "ProgressText").text = caption;
}

void TarnUIProgress::HideLoading() {
    Bound(_loadingOverlay, "LoadingOverlay").style.display = engine::DisplayStyle::None;
}

void TarnUIProgress::SetProgress(const std::string& caption) {
    Bound(_progressText, "ProgressText").text = caption;
}

void TarnUIProgress::Update() {
    if (!_loadingOverlay || _loadingOverlay->style.display.value() != engine::DisplayStyle::Flex)
        return;
    // Once round per second.
    _currentAngle += 360.0f * engine::Time::deltaTime();
    if (_currentAngle >= 360.0f) _currentAngle -= 360.0f;
    Bound(_spinner, "Spinner").style.rotate = _currentAngle;
}

}  // namespace TarnSystem

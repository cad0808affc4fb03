/*
 * Keeps the enabled cameras in one list held by the engine context and converts between world
 * positions and screen pixels. Enabling a camera appends it; disabling or destroying it takes it
 * out, so the lookups see enabling order. Both conversions use the camera's transform and
 * TanHalfFov(), with local +z as the viewing direction.
 */
#include "engine/Camera.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/EngineContext.h"

namespace engine {
namespace {

// The enabled cameras, in the order they were enabled.
struct CameraState {
    std::vector<Camera*> enabled;
};
std::vector<Camera*>& enabledCameras() {
    return EngineContext::Current().State<CameraState>().enabled;
}

// Does nothing when the camera is not listed, so OnDisable followed by the destructor is fine.
void Forget(Camera* camera) {
    auto& list = enabledCameras();
    list.erase(std::remove(list.begin(), list.end(), camera), list.end());
}

}  // namespace

void Screen::SetResolution(int width, int height) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("screen resolution must be positive: " + std::to_string(width) +
                                    " x " + std::to_string(height));
    width_ = width;
    height_ = height;
}

Camera::~Camera() { Forget(this); }

Camera* Camera::main() {
    for (Camera* camera : enabledCameras())
        if (camera->gameObject()->tag == "MainCamera") return camera;
    return nullptr;
}

const std::vector<Camera*>& Camera::allCameras() { return enabledCameras(); }

void Camera::OnEnable() { enabledCameras().push_back(this); }

void Camera::OnDisable() { Forget(this); }

float Camera::TanHalfFov() const {
    // Kept inside (0, 180) so that a bad setting cannot make the projection degenerate.
    float fov = std::clamp(fieldOfView, 1e-3f, 179.999f);
    return std::tan(glm::radians(fov) * 0.5f);
}

Vector3 Camera::WorldToScreenPoint(const Vector3& worldPoint) const {
    const Transform* t = transform();
    Vector3 local = glm::inverse(t->rotation()) * (worldPoint - t->position());
    float depth = local.z;
    // Keeps the divisor away from zero without changing its sign; the returned z is still the
    // unaltered depth, negative behind the camera.
    float d = std::abs(depth) < 1e-6f ? (depth < 0.0f ? -1e-6f : 1e-6f) : depth;
    float tanHalf = TanHalfFov();
    // With a 90 degree field of view (tanHalf 1) and aspect 1, local (5, 0, 10) gives ndcX 0.5,
    // which is pixel 600 on a screen 800 wide.
    float ndcX = local.x / (d * tanHalf * aspect());
    float ndcY = local.y / (d * tanHalf);
    return Vector3((ndcX + 1.0f) * 0.5f * static_cast<float>(pixelWidth()),
                   (ndcY + 1.0f) * 0.5f * static_cast<float>(pixelHeight()), depth);
}

Ray Camera::ScreenPointToRay(const Vector3& screenPoint) const {
    const Transform* t = transform();
    float ndcX = screenPoint.x / static_cast<float>(pixelWidth()) * 2.0f - 1.0f;
    float ndcY = screenPoint.y / static_cast<float>(pixelHeight()) * 2.0f - 1.0f;
    float tanHalf = TanHalfFov();
    // The point on the plane one unit ahead that projects to this pixel; screenPoint.z plays no
    // part.
    Vector3 local(ndcX * tanHalf * aspect(), ndcY * tanHalf, 1.0f);
    return Ray{t->position(), glm::normalize(t->rotation() * local)};
}

}  // namespace engine

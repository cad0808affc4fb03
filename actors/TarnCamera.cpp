#include "actors/TarnCamera.h"

#include <algorithm>
#include <cmath>

#include "engine/Input.h"
#include "engine/physics/Physics.h"

namespace TarnSystem {

namespace {

constexpr float kResetPitch = 25.0f;
constexpr float kShoulderStep = 0.1f;  // metres per frame, not per second
constexpr float kWheelDeadZone = 0.001f;
constexpr float kPinchMetresPerPixel = 0.01f;
constexpr float kDragMinSquared = 4.0f;  // more than 2 pixels since the previous frame
constexpr float kDragDegreesPerPixel = 0.2f;
constexpr float kCastRadius = 0.1f;

// Two points count as the same when the squared length of their difference is below 1e-10.
bool IsZero(engine::Vector2 v) { return glm::dot(v, v) < 1e-10f; }

}  // namespace

void TarnCamera::SetTarget(engine::Transform* target) {
    _target = target;
    ResetPosition();
}

engine::Vector3 TarnCamera::Pivot() const {
    return _target->position() + engine::Vector3(0.0f, _offset, 0.0f);
}

void TarnCamera::ResetPosition() {
    if (!_target) return;
    _lastPinchDistance = 0.0f;
    float yaw = _target->eulerAngles().y - 180.0f;
    _beginPosCamera = {yaw, kResetPitch};
    engine::Quaternion rotation = engine::FromEuler(kResetPitch, yaw, 0.0f);
    // No collision test here: the next frame step pulls the camera in when something is in the
    // way.
    transform()->SetPositionAndRotation(
        Pivot() + rotation * engine::Vector3(0.0f, 0.0f, -_distance), rotation);
}

void TarnCamera::Update() {
    if (!_target) return;
    engine::Vector2 move{0.0f};
    if (engine::Gamepad* gamepad = engine::Input::gamepad()) {
        if (gamepad->leftShoulder && !gamepad->rightShoulder)
            _distance = std::min(_maxDistance, _distance + kShoulderStep);
        else if (gamepad->rightShoulder)
            _distance = std::max(_minDistance, _distance - kShoulderStep);
        move = gamepad->rightStick;
    }
    if (engine::Mouse* mouse = engine::Input::mouse()) {
        float wheel = mouse->scroll.y;
        if (std::abs(wheel) > kWheelDeadZone)
            _distance = std::clamp(_distance - wheel * _zoomSpeed, _minDistance, _maxDistance);
    }
    HandleTouch(move);
    MoveCamera(move);
}

void TarnCamera::HandleTouch(engine::Vector2& move) {
    if (engine::Touchscreen* touchscreen = engine::Input::touchscreen();
        touchscreen && touchscreen->PressedCount() >= 2) {
        float spacing =
            glm::length(touchscreen->touches[0].position - touchscreen->touches[1].position);
        if (_lastPinchDistance > 0.0f) {
            // Fingers moving apart by 100 pixels bring the camera 1 m closer.
            _distance =
                std::clamp(_distance - kPinchMetresPerPixel * (spacing - _lastPinchDistance),
                           _minDistance, _maxDistance);
        }
        _lastPinchDistance = spacing;
        return;
    }
    engine::Pointer* pointer = engine::Input::pointer();
    if (pointer && pointer->isPressed) {
        if (!IsZero(_pressPosition)) {
            engine::Vector2 delta = pointer->position - _pressPosition;
            if (glm::dot(delta, delta) > kDragMinSquared) move = delta * kDragDegreesPerPixel;
        }
        _pressPosition = pointer->position;
    } else {
        _pressPosition = {0.0f, 0.0f};
    }
    _lastPinchDistance = 0.0f;
}

void TarnCamera::MoveCamera(engine::Vector2 move) {
    float yaw = _beginPosCamera.x + move.x;
    // The pitch is limited in its signed form before it goes back into the 0..360 form: folded
    // only afterwards, a turn of more than 40 degrees in one frame (a fast flick) from near one
    // limit would land beyond 270 or below it and snap the view to the opposite limit.
    float stored = _beginPosCamera.y;
    float current = stored > 270.0f ? stored - 360.0f : stored;
    float min = static_cast<float>(_angleLimitMinY);
    float max = static_cast<float>(_angleLimitMaxY);
    float pitch = ClampAngle(std::clamp(current - move.y, min, max), min, max);
    _beginPosCamera = {yaw, pitch};

    engine::Vector3 pivot = Pivot();
    engine::Quaternion rotation = engine::FromEuler(pitch, yaw, 0.0f);
    engine::Vector3 wanted = pivot + rotation * engine::Vector3(0.0f, 0.0f, -_distance);
    engine::Vector3 direction = wanted - pivot;
    float length = glm::length(direction);
    direction = length > 1e-5f ? direction / length : engine::Vector3(0.0f);

    engine::RaycastHit hit;
    if (engine::Physics::SphereCast(pivot, kCastRadius, direction, hit, _distance,
                                    engine::Physics::kDefaultRaycastLayers))
        transform()->SetPositionAndRotation(GetDestination(direction, hit.distance), rotation);
    else
        transform()->SetPositionAndRotation(wanted, rotation);
}

float TarnCamera::ClampAngle(float angle, float min, float max) {
    if (angle > 270.0f) angle -= 360.0f;
    angle = std::clamp(angle, min, max);
    if (angle < 0.0f) angle += 360.0f;
    return angle;
}

engine::Vector3 TarnCamera::GetDestination(engine::Vector3 direction, float distance) const {
    return Pivot() + direction * distance;
}

}  // namespace TarnSystem

#pragma once
// The room's third-person camera: orbits a point above the local avatar at an adjustable
// distance, turned by a drag or the gamepad's right stick, zoomed by a pinch, the mouse wheel or
// the shoulder buttons, and pulled in when scenery stands between the avatar and the camera.
//
// Sits on the top camera object and moves that object. The view switch only turns the engine
// camera on and off, so once it has a target this component keeps following and obeying input
// in the first-person view as well.
#include "engine/GameObject.h"
#include "engine/MathUtil.h"

namespace TarnSystem {

class TarnCamera : public engine::Component {
  public:
    // Stores the target and places the camera in front of it.
    void SetTarget(engine::Transform* target);
    // In front of the target, 25 degrees above its pivot, looking back at its face.
    void ResetPosition();
    // Remembers whether the orbit view is selected; the steps do not depend on it.
    void SetActive(bool active) { _bActive = active; }

    // A pinch updates the distance and leaves `move` as it is; a drag of more than 2 pixels since
    // the previous frame replaces it.
    void HandleTouch(engine::Vector2& move);
    // Turns the orbit by `move` (x yaw, y pitch, degrees) and places the camera.
    void MoveCamera(engine::Vector2 move);
    // Limits a pitch kept in its 0..360 form: angles above 270 count as negative.
    static float ClampAngle(float angle, float min, float max);
    engine::Vector3 GetDestination(engine::Vector3 direction, float distance) const;

    // Settings.
    engine::Ref<engine::Transform> _target;
    float _offset = 1.0f;  // pivot height above the target
    float _distance = 5.0f;
    float _minDistance = 2.0f;
    float _maxDistance = 15.0f;
    float _zoomSpeed = 1.0f;  // metres per unit of wheel movement

    engine::Vector2 _beginPosCamera{0.0f};  // x yaw, y pitch (0..360 form)
    static constexpr int _angleLimitMinY = -50;
    static constexpr int _angleLimitMaxY = 80;
    float _lastPinchDistance = 0.0f;       // 0: no pinch in progress
    engine::Vector2 _pressPosition{0.0f};  // (0, 0): no drag in progress
    bool _bActive = false;

  protected:
    void Update() override;

  private:
    engine::Vector3 Pivot() const;
};

}  // namespace TarnSystem

#pragma once
// Vector and rotation helpers on glm, in the client's conventions: y up, z forward, angles in
// degrees. A rotation from Euler angles turns z about the z axis, then x about the x axis, then y
// about the y axis; the inverse brings each angle into [0, 360).
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Quaternion = glm::quat;

inline constexpr Vector3 kUp{0.0f, 1.0f, 0.0f};
inline constexpr Vector3 kForward{0.0f, 0.0f, 1.0f};
inline constexpr Vector3 kRight{1.0f, 0.0f, 0.0f};

Quaternion Identity();
Quaternion AngleAxis(float degrees, const Vector3& axis);
Quaternion FromEuler(const Vector3& degrees);
Quaternion FromEuler(float x, float y, float z);
Vector3 ToEuler(const Quaternion& rotation);  // each angle in [0, 360)

// The rotation whose forward is `forward` and whose up is as close to `up` as it can be.
// A zero forward gives the identity.
Quaternion LookRotation(const Vector3& forward, const Vector3& up = kUp);
Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t);  // t clamped to 0..1
Quaternion SlerpUnclamped(const Quaternion& a, const Quaternion& b, float t);
float AngleBetween(const Quaternion& a, const Quaternion& b);  // degrees, 0..180
Quaternion RotateTowards(const Quaternion& from, const Quaternion& to, float maxDegrees);

float Repeat(float t, float length);
// (b - a) reduced into -180..180.
float DeltaAngle(float a, float b);
float LerpAngle(float a, float b, float t);
// Unsigned angle between two vectors, degrees (0 when either is zero).
float Angle(const Vector3& from, const Vector3& to);
// Angle from `from` to `to` in degrees, its sign by the turn about `axis`.
float SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis);

// Two vectors count as equal when the squared length of their difference is below 1e-10.
bool Approximately(const Vector3& a, const Vector3& b);
bool Approximately(float a, float b);

float Clamp01(float value);
float Lerp(float a, float b, float t);  // t clamped
Vector3 Lerp(const Vector3& a, const Vector3& b, float t);
Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDistance);
float MoveTowards(float current, float target, float maxDelta);
// Fraction of the way to ease toward a rest value in one frame: 1 - e^(-rate * frameTime).
float EaseFraction(float rate, float frameTime);

Vector3 Rotate(const Quaternion& rotation, const Vector3& v);

}  // namespace engine

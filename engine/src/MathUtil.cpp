/*
 * Builds, converts and compares rotations, angles and vectors. Callers pass and receive degrees;
 * radians appear only inside, through the two constants. Euler angles turn about z first, then x,
 * then y, and ToEuler takes apart exactly that product, so FromEuler and ToEuler must change
 * together. A zero axis or forward vector gives identity instead of a division by zero.
 */
#include "engine/MathUtil.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/constants.hpp>

namespace engine {
namespace {
constexpr float kRadToDeg = 57.29577951308232f;
constexpr float kDegToRad = 0.017453292519943295f;

// Wraps into 0 up to but not including 360: -90 stays -90 after fmod and then becomes 270.
float NormalizeDegrees(float degrees) {
    float d = std::fmod(degrees, 360.0f);
    if (d < 0.0f) d += 360.0f;
    if (d >= 360.0f) d -= 360.0f;  // fmod of a tiny negative can round up to 360
    return d;
}
}  // namespace

Quaternion Identity() { return Quaternion(1.0f, 0.0f, 0.0f, 0.0f); }

Quaternion AngleAxis(float degrees, const Vector3& axis) {
    float length = glm::length(axis);
    if (length <= 0.0f) return Identity();
    return glm::angleAxis(degrees * kDegToRad, axis / length);
}

Quaternion FromEuler(float x, float y, float z) {
    return AngleAxis(y, kUp) * AngleAxis(x, kRight) * AngleAxis(z, kForward);
}

Quaternion FromEuler(const Vector3& degrees) { return FromEuler(degrees.x, degrees.y, degrees.z); }

Vector3 ToEuler(const Quaternion& rotation) {
    // The matrix of Ry * Rx * Rz: m[col][row] in glm. Row 1, column 2 is -sin(x).
    glm::mat3 m = glm::mat3_cast(glm::normalize(rotation));
    float sinX = -m[2][1];
    sinX = std::clamp(sinX, -1.0f, 1.0f);
    float x, y, z;
    if (std::fabs(sinX) > 0.9999995f) {
        // Looking straight up or down: y and z turn about the same axis; put it all in y.
        x = std::asin(sinX);
        z = 0.0f;
        // With z at 0 the first column is (cos y, 0, -sin y), which gives y back.
        y = std::atan2(-m[0][2], m[0][0]);
    } else {
        x = std::asin(sinX);
        y = std::atan2(m[2][0], m[2][2]);
        z = std::atan2(m[0][1], m[1][1]);
    }
    return {NormalizeDegrees(x * kRadToDeg), NormalizeDegrees(y * kRadToDeg),
            NormalizeDegrees(z * kRadToDeg)};
}

Quaternion LookRotation(const Vector3& forward, const Vector3& up) {
    float length = glm::length(forward);
    if (length < 1e-6f) return Identity();
    Vector3 f = forward / length;
    // Up cross forward is right: +Y and +Z give +X. A zero up gives a zero r and takes the branch
    // below as well.
    Vector3 r = glm::cross(up, f);
    if (glm::length(r) < 1e-6f) {
        // Forward along up: any right will do; keep it stable.
        r = glm::cross(std::fabs(f.x) < 0.9f ? kRight : kForward, f);
        r = glm::cross(f, r);
        r = glm::cross(r, f);
    }
    r = glm::normalize(r);
    Vector3 u = glm::cross(f, r);
    glm::mat3 m(r, u, f);  // columns: right, up, forward
    return glm::normalize(glm::quat_cast(m));
}

Quaternion SlerpUnclamped(const Quaternion& a, const Quaternion& b, float t) {
    return glm::normalize(glm::slerp(a, b, t));
}

Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t) {
    return SlerpUnclamped(a, b, Clamp01(t));
}

float AngleBetween(const Quaternion& a, const Quaternion& b) {
    // q and -q are the same rotation, so the sign is dropped. The cap at 1 below keeps rounding
    // from making acos return NaN. A dot of 0.7071 gives 2 * 45 = 90 degrees.
    float dot = std::fabs(glm::dot(glm::normalize(a), glm::normalize(b)));
    dot = std::min(dot, 1.0f);
    return 2.0f * std::acos(dot) * kRadToDeg;
}

Quaternion RotateTowards(const Quaternion& from, const Quaternion& to, float maxDegrees) {
    float angle = AngleBetween(from, to);
    if (angle == 0.0f) return to;
    // A gap of 90 degrees with maxDegrees 30 gives t = 1/3; the cap at 1 prevents overshoot.
    return SlerpUnclamped(from, to, std::min(1.0f, maxDegrees / angle));
}

// floor rounds down, so negative input wraps too: Repeat(-30, 360) is -30 + 360 = 330. Length must
// be above zero.
float Repeat(float t, float length) {
    return std::clamp(t - std::floor(t / length) * length, 0.0f, length);
}

// Shortest signed turn from a to b: from 350 to 10, -340 wraps to 20; from 10 to 350, 340 becomes
// -20.
float DeltaAngle(float a, float b) {
    float delta = Repeat(b - a, 360.0f);
    if (delta > 180.0f) delta -= 360.0f;
    return delta;
}

// The result is not wrapped: halfway from 350 to 10 is 360.
float LerpAngle(float a, float b, float t) { return a + DeltaAngle(a, b) * Clamp01(t); }

float Angle(const Vector3& from, const Vector3& to) {
    float denominator = std::sqrt(glm::dot(from, from) * glm::dot(to, to));
    if (denominator < 1e-15f) return 0.0f;
    float dot = std::clamp(glm::dot(from, to) / denominator, -1.0f, 1.0f);
    return std::acos(dot) * kRadToDeg;
}

float SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis) {
    float unsignedAngle = Angle(from, to);
    float sign = glm::dot(axis, glm::cross(from, to)) < 0.0f ? -1.0f : 1.0f;
    return unsignedAngle * sign;
}

bool Approximately(const Vector3& a, const Vector3& b) {
    Vector3 d = a - b;
    return glm::dot(d, d) < 1e-10f;
}

bool Approximately(float a, float b) {
    // The tolerance is relative, about 0.001 near 1000, with a floor of about 9.5e-7 for values
    // near zero.
    return std::fabs(b - a) <
           std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), 1.1920929e-7f * 8.0f);
}

float Clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }
float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
Vector3 Lerp(const Vector3& a, const Vector3& b, float t) { return a + (b - a) * Clamp01(t); }

Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDistance) {
    Vector3 d = target - current;
    float distance = glm::length(d);
    if (distance <= maxDistance || distance == 0.0f) return target;
    return current + d / distance * maxDistance;
}

float MoveTowards(float current, float target, float maxDelta) {
    if (std::fabs(target - current) <= maxDelta) return target;
    return current + (target > current ? maxDelta : -maxDelta);
}

// Share of the remaining gap to close in this frame. The exponential makes it independent of frame
// rate: two half-length frames leave the same remainder as one whole. Rate 10 over 0.1 s closes
// about 0.63.
float EaseFraction(float rate, float frameTime) { return 1.0f - std::exp(-rate * frameTime); }

Vector3 Rotate(const Quaternion& rotation, const Vector3& v) { return rotation * v; }

}  // namespace engine

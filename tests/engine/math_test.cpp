#include <gtest/gtest.h>

#include "engine/MathUtil.h"

using namespace engine;

namespace {
void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}
}  // namespace

TEST(MathTest, EulerAnglesRoundTripIntoZeroTo360) {
    struct Case {
        Vector3 in;
        Vector3 out;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}},       {{10, 20, 30}, {10, 20, 30}},
        {{-10, 0, 0}, {350, 0, 0}},   {{0, -90, 0}, {0, 270, 0}},
        {{0, 450, 0}, {0, 90, 0}},    {{45, 135, 270}, {45, 135, 270}},
        {{80, 359, 1}, {80, 359, 1}}, {{300, 200, 100}, {300, 200, 100}},
        {{180, 0, 0}, {0, 180, 180}},  // the same rotation, written the canonical way
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << "," << c.in.z);
        Vector3 back = ToEuler(FromEuler(c.in));
        ExpectNear(back, c.out);
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(back[i], 0.0f);
            EXPECT_LT(back[i], 360.0f);
        }
    }
}

TEST(MathTest, EulerTurnsZThenXThenY) {
    // z first: the forward axis is untouched by z, then x pitches it down, then y turns it.
    Quaternion q = FromEuler(90, 90, 90);
    Quaternion manual = AngleAxis(90, kUp) * AngleAxis(90, kRight) * AngleAxis(90, kForward);
    EXPECT_NEAR(std::fabs(glm::dot(q, manual)), 1.0f, 1e-5f);
    ExpectNear(FromEuler(0, 90, 0) * kForward, {1, 0, 0});
    ExpectNear(FromEuler(90, 0, 0) * kForward, {0, -1, 0});  // positive pitch looks down
    ExpectNear(FromEuler(0, 0, 90) * kRight, {0, 1, 0});
    // Order matters: x then y differs from y then x.
    ExpectNear(FromEuler(90, 90, 0) * kUp, {1, 0, 0});
    // Straight down: y and z share an axis, all of it reads back as y.
    ExpectNear(ToEuler(FromEuler(90, 30, 0)), {90, 30, 0});
}

TEST(MathTest, AnglesLookRotationAndEquality) {
    EXPECT_FLOAT_EQ(DeltaAngle(350, 10), 20);
    EXPECT_FLOAT_EQ(DeltaAngle(10, 350), -20);
    EXPECT_FLOAT_EQ(DeltaAngle(0, 180), 180);
    EXPECT_FLOAT_EQ(DeltaAngle(0, 540), 180);
    EXPECT_NEAR(SignedAngle({0, 0, 1}, {1, 0, 0}, kUp), 90, 1e-4);
    EXPECT_NEAR(SignedAngle({1, 0, 0}, {0, 0, 1}, kUp), -90, 1e-4);
    ExpectNear(LookRotation({1, 0, 0}) * kForward, {1, 0, 0});
    ExpectNear(ToEuler(LookRotation({0, 0, -1})), {0, 180, 0});
    ExpectNear(LookRotation({0, 0, 0}) * kForward, kForward);
    EXPECT_NEAR(AngleBetween(Slerp(Identity(), FromEuler(0, 90, 0), 0.5f), Identity()), 45, 1e-3);
    EXPECT_TRUE(Approximately(Vector3(1, 2, 3), Vector3(1, 2, 3.000001f)));
    EXPECT_FALSE(Approximately(Vector3(1, 2, 3), Vector3(1, 2, 3.0001f)));
    EXPECT_NEAR(EaseFraction(2.0f, 0.5f), 1.0f - std::exp(-1.0f), 1e-6);
}

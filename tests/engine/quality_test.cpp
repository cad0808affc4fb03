/*
 * Checks frame pacing, the return of project settings on a reset, and the choice of the sun light.
 * All of these are read through static calls on shared state, so the fixture resets the
 * EngineContext before and after each test to keep one test's frame rate, pipeline or lights out
 * of the next.
 */
#include "engine/Quality.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/EngineContext.h"
#include "engine/GameObject.h"
#include "engine/Light.h"

using namespace engine;

namespace {

class QualityTest : public ::testing::Test {
  protected:
    void SetUp() override { EngineContext::Current().Reset(); }
    void TearDown() override { EngineContext::Current().Reset(); }
};

TEST_F(QualityTest, PacerFollowsTheTargetFrameRateEveryFrame) {
    using namespace std::chrono;
    struct Case {
        int target;
        float loopRate;
        double period;
    };
    // A positive target wins even over a slower loop rate: 60 with 30 gives 1/60. A target of 0 or
    // -1 falls back to the loop rate, and when that is not positive either the period is 0,
    // meaning no wait.
    const Case cases[] = {
        {-1, 120.0f, 1.0 / 120}, {0, 50.0f, 1.0 / 50}, {30, 120.0f, 1.0 / 30},
        {60, 30.0f, 1.0 / 60},   {30, 0.0f, 1.0 / 30}, {-1, 0.0f, 0.0},
        {-1, -5.0f, 0.0},
    };
    const FramePacer::Clock::time_point start{seconds(100)};
    for (const Case& c : cases) {
        FramePacer pacer(c.loopRate);
        Application::SetTargetFrameRate(c.target);
        EXPECT_DOUBLE_EQ(pacer.Period(), c.period) << c.target << " " << c.loopRate;
        EXPECT_NEAR(duration<double>(pacer.NextFrameStart(start) - start).count(), c.period, 1e-9);
    }
    // The same pacer takes a change of target at its next frame.
    FramePacer pacer(120.0f);
    Application::SetTargetFrameRate(30);
    EXPECT_DOUBLE_EQ(pacer.Period(), 1.0 / 30);
    Application::SetTargetFrameRate(60);
    EXPECT_DOUBLE_EQ(pacer.Period(), 1.0 / 60);
}

TEST_F(QualityTest, ResetRestoresTheProjectSettings) {
    EXPECT_EQ(Application::targetFrameRate(), -1);
    auto pipeline = std::dynamic_pointer_cast<ForwardRenderPipelineAsset>(
        GraphicsSettings::currentRenderPipeline());
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->renderScale, 1.0f);
    EXPECT_EQ(pipeline->msaaSampleCount, 1);
    Application::SetTargetFrameRate(30);
    // The asset is edited in place and then uninstalled, so the reset has to bring back both a
    // pipeline and its scale of 1.
    pipeline->renderScale = 0.7f;
    GraphicsSettings::SetRenderPipeline(nullptr);
    EngineContext::Current().Reset();
    EXPECT_EQ(Application::targetFrameRate(), -1);
    auto fresh = std::dynamic_pointer_cast<ForwardRenderPipelineAsset>(
        GraphicsSettings::currentRenderPipeline());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->renderScale, 1.0f);
}

TEST_F(QualityTest, SunIsTheChosenLightElseTheFirstEnabledDirectionalOne) {
    EXPECT_EQ(RenderSettings::sun(), nullptr);
    // Three lights that must not count: one never made directional, one disabled, one on an
    // inactive object.
    Light* point = GameObject::Create("Lamp")->AddComponent<Light>();
    Light* off = GameObject::Create("Off")->AddComponent<Light>();
    off->type = LightType::Directional;
    off->SetEnabled(false);
    GameObject* hidden = GameObject::Create("Hidden");
    hidden->AddComponent<Light>()->type = LightType::Directional;
    hidden->SetActive(false);
    EXPECT_EQ(RenderSettings::sun(), nullptr);

    GameObject* sky = GameObject::Create("Sky");
    Light* child = GameObject::Create("Sun", sky->transform())->AddComponent<Light>();
    child->type = LightType::Directional;
    EXPECT_EQ(RenderSettings::sun(), child);

    // An explicit choice wins without being directional. Once that light is destroyed, the search
    // applies again.
    RenderSettings::SetSun(point);
    EXPECT_EQ(RenderSettings::sun(), point);
    DestroyImmediate(point->gameObject());
    EXPECT_EQ(RenderSettings::sun(), child);
}

}  // namespace

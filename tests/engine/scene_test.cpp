#include "engine/Scene.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Resources.h"
#include "engine/Time.h"

using namespace engine;

namespace {

std::vector<std::string> steps;

class Recorder : public Component {
  public:
    std::string label = "?";

  protected:
    void Awake() override { steps.push_back(label + ".Awake"); }
    void OnEnable() override { steps.push_back(label + ".OnEnable"); }
    void Start() override { steps.push_back(label + ".Start"); }
    void Update() override { steps.push_back(label + ".Update"); }
    void LateUpdate() override { steps.push_back(label + ".LateUpdate"); }
    void OnAnimatorMove() override { steps.push_back(label + ".OnAnimatorMove"); }
    void OnDisable() override { steps.push_back(label + ".OnDisable"); }
    void OnDestroy() override { steps.push_back(label + ".OnDestroy"); }
};

// Does things to other objects in the middle of a frame.
class Meddler : public Component {
  public:
    std::function<void()> onUpdate;

  protected:
    void Update() override {
        if (onUpdate) onUpdate();
    }
};

class SceneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EngineContext::Current().Reset();
        steps.clear();
    }
    void TearDown() override { EngineContext::Current().Reset(); }
    FrameLoop loop;
};

Recorder* AddRecorder(GameObject* object, const std::string& label) {
    // Built so that the label is set before the creation step, as a template's fields are.
    Recorder* recorder = nullptr;
    Scene::Active().Build([&] {
        recorder = object->AddComponent<Recorder>();
        recorder->label = label;
    });
    return recorder;
}

}  // namespace

TEST_F(SceneTest, StepOrderAcrossAFrameForObjectsChangedMidFrame) {
    GameObject* a = GameObject::Create("A");
    AddRecorder(a, "a");
    EXPECT_EQ(steps, (std::vector<std::string>{"a.Awake", "a.OnEnable"}));
    steps.clear();

    loop.RunFrame(0.1f);
    EXPECT_EQ(steps, (std::vector<std::string>{"a.Start", "a.Update", "a.OnAnimatorMove",
                                               "a.LateUpdate"}));
    steps.clear();

    // In the middle of a frame: create b, disable a, destroy a, all from another's frame step.
    GameObject* meddlerObject = GameObject::Create("M");
    Meddler* meddler = meddlerObject->AddComponent<Meddler>();
    GameObject* b = nullptr;
    bool meddled = false;
    meddler->onUpdate = [&] {
        if (std::exchange(meddled, true)) return;
        b = GameObject::Create("B");
        AddRecorder(b, "b");
        a->SetActive(false);
        Destroy(a);
    };
    loop.RunFrame(0.1f);
    // b was made during a's frame steps: it starts in the next frame. a's disable runs at once,
    // its teardown at the end of the frame.
    EXPECT_EQ(steps, (std::vector<std::string>{"a.Update", "b.Awake", "b.OnEnable", "a.OnDisable",
                                               "a.OnDestroy"}));
    steps.clear();

    loop.RunFrame(0.1f);
    EXPECT_EQ(steps, (std::vector<std::string>{"b.Start", "b.Update", "b.OnAnimatorMove",
                                               "b.LateUpdate"}));
}

TEST_F(SceneTest, InactiveObjectWakesOnFirstActivationAndDisabledComponentGetsNoFrames) {
    GameObject* parent = GameObject::Create("P");
    parent->SetActive(false);
    GameObject* child = GameObject::Create("C", parent->transform());
    Recorder* r = AddRecorder(child, "c");
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(GameObject::Find("C"), nullptr);  // inactive objects are not found
    EXPECT_EQ(parent->GetComponentInChildren<Recorder>(), nullptr);
    EXPECT_EQ(parent->GetComponentInChildren<Recorder>(true), r);

    parent->SetActive(true);
    EXPECT_EQ(steps, (std::vector<std::string>{"c.Awake", "c.OnEnable"}));
    EXPECT_EQ(GameObject::Find("C"), child);
    steps.clear();

    r->SetEnabled(false);
    loop.RunFrame(0.1f);
    EXPECT_EQ(steps, (std::vector<std::string>{"c.OnDisable"}));
}

TEST_F(SceneTest, HandlesReadNullAfterDestructionAndChildrenGoWithTheirParent) {
    GameObject* parent = GameObject::Create("Parent");
    GameObject* child = GameObject::Create("Child", parent->transform());
    Recorder* r = AddRecorder(child, "child");
    Ref<GameObject> parentRef(parent), childRef(child);
    Ref<Recorder> recorderRef(r);

    Destroy(parent);
    EXPECT_TRUE(parentRef && childRef && recorderRef);  // alive until the end of the frame
    loop.RunFrame(0.1f);
    EXPECT_FALSE(parentRef);
    EXPECT_FALSE(childRef);
    EXPECT_FALSE(recorderRef);
    EXPECT_EQ(recorderRef.get(), nullptr);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "child.OnDestroy"), steps.end());
    EXPECT_EQ(Scene::Active().ObjectCount(), 0u);
}

TEST_F(SceneTest, TemplateFieldsAreSetBeforeItsCreationStep) {
    auto prefab = std::make_shared<Prefab>(Prefab{"Effect", [](GameObject& root) {
                                                      auto* r = root.AddComponent<Recorder>();
                                                      r->label = "fx";
                                                      GameObject::Create("Spark", root.transform());
                                                  }});
    Resources::Register("TouchEffect", prefab);
    auto loaded = Resources::Load<Prefab>("TouchEffect");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Resources::Load<Recorder>("TouchEffect"), nullptr);  // a name belongs to its type

    GameObject* parent = GameObject::Create("Parent");
    parent->transform()->localPosition = {10, 0, 0};
    GameObject* fx =
        Scene::Active().Instantiate(*loaded, Vector3(11, 2, 0), Identity(), parent->transform());
    EXPECT_EQ(steps, (std::vector<std::string>{"fx.Awake", "fx.OnEnable"}));
    EXPECT_EQ(fx->name, "Effect(Clone)");
    EXPECT_EQ(fx->transform()->parent(), parent->transform());
    EXPECT_TRUE(Approximately(fx->transform()->position(), Vector3(11, 2, 0)));
    EXPECT_TRUE(Approximately(fx->transform()->localPosition, Vector3(1, 2, 0)));
    EXPECT_NE(fx->transform()->Find("Spark"), nullptr);
    Resources::Clear();
}

TEST_F(SceneTest, WorldPoseThroughParents) {
    GameObject* parent = GameObject::Create("Parent");
    parent->transform()->localPosition = {1, 0, 0};
    parent->transform()->localRotation = FromEuler(0, 90, 0);
    GameObject* child = GameObject::Create("Child", parent->transform());
    child->transform()->localPosition = {0, 0, 1};
    // Turning 90 degrees about y takes forward (z) to right (x).
    EXPECT_TRUE(Approximately(child->transform()->position(), Vector3(2, 0, 0)));
    child->transform()->SetParent(nullptr);
    EXPECT_TRUE(Approximately(child->transform()->position(), Vector3(2, 0, 0)));
    EXPECT_TRUE(Approximately(child->transform()->forward(), Vector3(1, 0, 0)));
}

namespace {

class Waiter : public Component {
  public:
    std::vector<std::int64_t> resumedFrames;
    Routine Run(double seconds) {
        resumedFrames.push_back(Time::frameCount());
        co_await WaitForSeconds{seconds};
        resumedFrames.push_back(Time::frameCount());
        co_await WaitForNextFrame{};
        resumedFrames.push_back(Time::frameCount());
        co_await Child();
        resumedFrames.push_back(Time::frameCount());
    }
    Routine Child() {
        co_await WaitForSeconds{0.25};
        resumedFrames.push_back(-Time::frameCount());
    }
};

}  // namespace

TEST_F(SceneTest, TimedWaitResumesInTheFirstFrameThatReachesItsTime) {
    loop.RunFrame(0.1f);
    std::int64_t f0 = Time::frameCount();
    Waiter* w = GameObject::Create("W")->AddComponent<Waiter>();
    w->StartRoutine(w->Run(0.3));
    EXPECT_EQ(w->resumedFrames, (std::vector<std::int64_t>{f0}));  // ran at once to its wait

    // Frame time 0.1: the wait began at t, and t + 0.3 is reached three frames later.
    loop.RunFrames(2, 0.1f);
    EXPECT_EQ(w->resumedFrames.size(), 1u);
    loop.RunFrame(0.1f);
    ASSERT_EQ(w->resumedFrames.size(), 2u);
    EXPECT_EQ(w->resumedFrames[1], f0 + 3);
    loop.RunFrame(0.1f);
    ASSERT_EQ(w->resumedFrames.size(), 3u);
    EXPECT_EQ(w->resumedFrames[2], f0 + 4);
    loop.RunFrames(3, 0.1f);  // the child's 0.25 s: reached at f0 + 7
    EXPECT_EQ(w->resumedFrames, (std::vector<std::int64_t>{f0, f0 + 3, f0 + 4, -(f0 + 7)}));
    loop.RunFrame(0.1f);
    EXPECT_EQ(w->resumedFrames.back(), f0 + 8);
    EXPECT_EQ(Scene::Active().RoutineCount(), 0u);
}

TEST_F(SceneTest, RoutineEndsWithItsOwner) {
    GameObject* object = GameObject::Create("W");
    Waiter* w = object->AddComponent<Waiter>();
    w->StartRoutine(w->Run(0.5));
    EXPECT_EQ(Scene::Active().RoutineCount(), 1u);
    Destroy(object);
    loop.RunFrames(10, 0.1f);  // must not resume into the destroyed component
    EXPECT_EQ(Scene::Active().RoutineCount(), 0u);
}

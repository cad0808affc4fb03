#include "engine/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

namespace {

// A recorder that also acts from its steps (each action once).
class Actor : public Recorder {
  public:
    std::function<void()> atStart, atUpdate;

  protected:
    void Start() override {
        Recorder::Start();
        if (auto act = std::exchange(atStart, nullptr)) act();
    }
    void Update() override {
        Recorder::Update();
        if (auto act = std::exchange(atUpdate, nullptr)) act();
    }
};

Actor* AddActor(GameObject* object, const std::string& label) {
    Actor* actor = nullptr;
    Scene::Active().Build([&] {
        actor = object->AddComponent<Actor>();
        actor->label = label;
    });
    return actor;
}

std::vector<std::string> Frame(FrameLoop& loop) {
    steps.clear();
    loop.RunFrame(0.1f);
    return steps;
}

using Steps = std::vector<std::string>;

}  // namespace

// Which steps reach a component that changes in the middle of a step: it is visited by the steps
// that begin after the change; one disabled or destroyed before its turn is skipped.
TEST_F(SceneTest, ChangesDuringAStepReachTheStepsThatBeginAfterThem) {
    GameObject* objectA = GameObject::Create("A");
    GameObject* objectB = GameObject::Create("B");
    Actor* a = AddActor(objectA, "a");
    Recorder* b = AddRecorder(objectB, "b");
    loop.RunFrame(0.1f);

    // Disabled and enabled again before its turn: still visited.
    a->atUpdate = [&] {
        b->SetEnabled(false);
        b->SetEnabled(true);
    };
    EXPECT_EQ(Frame(loop),
              (Steps{"a.Update", "b.OnDisable", "b.OnEnable", "b.Update", "a.OnAnimatorMove",
                     "b.OnAnimatorMove", "a.LateUpdate", "b.LateUpdate"}));

    // Enabled during the frame step: not visited by it, visited by the steps after it.
    b->SetEnabled(false);
    a->atUpdate = [&] { b->SetEnabled(true); };
    EXPECT_EQ(Frame(loop), (Steps{"a.Update", "b.OnEnable", "a.OnAnimatorMove", "b.OnAnimatorMove",
                                  "a.LateUpdate", "b.LateUpdate"}));

    // Destroyed at the end of the frame: this frame's steps still reach it.
    a->atUpdate = [&] { Destroy(objectB); };
    EXPECT_EQ(Frame(loop), (Steps{"a.Update", "b.Update", "a.OnAnimatorMove", "b.OnAnimatorMove",
                                  "a.LateUpdate", "b.LateUpdate", "b.OnDisable", "b.OnDestroy"}));

    // Destroyed at once before its turn: skipped, and nothing reaches it after.
    GameObject* objectC = GameObject::Create("C");
    AddRecorder(objectC, "c");
    loop.RunFrame(0.1f);
    a->atUpdate = [&] { DestroyImmediate(objectC); };
    EXPECT_EQ(Frame(loop), (Steps{"a.Update", "c.OnDisable", "c.OnDestroy", "a.OnAnimatorMove",
                                  "a.LateUpdate"}));
    EXPECT_EQ(Frame(loop), (Steps{"a.Update", "a.OnAnimatorMove", "a.LateUpdate"}));
}

// Start-ups: what a start-up step does to components that have not started yet, and the step
// order (by object, then by the order components were added).
TEST_F(SceneTest, StartUpsOfComponentsChangedDuringTheStartUpStep) {
    GameObject* objectA = GameObject::Create("A");
    GameObject* objectB = GameObject::Create("B");
    GameObject* objectC = GameObject::Create("C");
    Actor* a = AddActor(objectA, "a");
    Recorder* b = AddRecorder(objectB, "b");
    Recorder* c = AddRecorder(objectC, "c");
    c->SetEnabled(false);  // waits, disabled, when the start-up step begins
    Recorder* d = nullptr;
    a->atStart = [&] {
        b->SetEnabled(false);           // before its turn: does not start
        c->SetEnabled(true);            // was not waiting enabled when the step began: next frame
        d = AddRecorder(objectA, "d");  // added during the step: next frame
    };
    steps.clear();
    EXPECT_EQ(Frame(loop), (Steps{"a.Start", "b.OnDisable", "c.OnEnable", "d.Awake", "d.OnEnable",
                                  "a.Update", "a.OnAnimatorMove", "a.LateUpdate"}));
    // d is on the older object A, so it comes before c on C; b stays disabled.
    EXPECT_EQ(Frame(loop), (Steps{"d.Start", "c.Start", "a.Update", "d.Update", "c.Update",
                                  "a.OnAnimatorMove", "d.OnAnimatorMove", "c.OnAnimatorMove",
                                  "a.LateUpdate", "d.LateUpdate", "c.LateUpdate"}));
    b->SetEnabled(true);
    EXPECT_EQ(Frame(loop),
              (Steps{"b.Start", "a.Update", "d.Update", "b.Update", "c.Update", "a.OnAnimatorMove",
                     "d.OnAnimatorMove", "b.OnAnimatorMove", "c.OnAnimatorMove", "a.LateUpdate",
                     "d.LateUpdate", "b.LateUpdate", "c.LateUpdate"}));
    // Started once: disabling and enabling again does not start it again.
    b->SetEnabled(false);
    b->SetEnabled(true);
    steps.clear();
    loop.RunFrame(0.1f);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "b.Start"), 0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "b.Update"), 1);
}

namespace {
class Interface {
  public:
    virtual ~Interface() = default;
};
class Base : public Component {};
class Derived : public Base, public Interface {};
}  // namespace

TEST_F(SceneTest, FindByNameFollowsRenamesAndComponentsAreFoundByAnyOfTheirTypes) {
    GameObject* first = GameObject::Create("Twin");
    GameObject* second = GameObject::Create("Twin");
    GameObject* parent = GameObject::Create("Root");
    GameObject* child = GameObject::Create("Leaf", parent->transform());
    EXPECT_EQ(GameObject::Find("Twin"), first);  // the oldest active one
    first->SetActive(false);
    EXPECT_EQ(GameObject::Find("Twin"), second);
    first->SetActive(true);
    first->name = "Single";
    EXPECT_EQ(GameObject::Find("Twin"), second);
    EXPECT_EQ(GameObject::Find("Single"), first);
    second->name = std::string("Single");
    EXPECT_EQ(GameObject::Find("Single"), first);  // still in creation order
    EXPECT_EQ(GameObject::Find("Twin"), nullptr);
    std::string copy = first->name;
    auto detached = first->name;
    detached = "Other";  // a copy names no object
    EXPECT_EQ(first->name, copy);
    EXPECT_EQ(GameObject::Find("Other"), nullptr);
    EXPECT_EQ(GameObject::Find("Root/Leaf"), child);
    EXPECT_EQ(GameObject::Find("/Root/Leaf"), child);
    parent->name = "Trunk";
    EXPECT_EQ(GameObject::Find("Root/Leaf"), nullptr);
    EXPECT_EQ(GameObject::Find("Trunk/Leaf"), child);
    Destroy(first);
    EXPECT_EQ(GameObject::Find("Single"), first);  // until the end of the frame
    loop.RunFrame(0.1f);
    EXPECT_EQ(GameObject::Find("Single"), second);
    DestroyImmediate(parent);
    EXPECT_EQ(GameObject::Find("Leaf"), nullptr);

    Derived* derived = second->AddComponent<Derived>();
    EXPECT_EQ(second->GetComponent<Base>(), derived);
    EXPECT_EQ(second->GetComponent<Derived>(), derived);
    EXPECT_EQ(second->GetComponent<Interface>(), static_cast<Interface*>(derived));
    EXPECT_EQ(second->GetComponent<Recorder>(), nullptr);
    EXPECT_EQ(second->GetComponents<Component>().size(), 2u);  // the transform and derived
    EXPECT_EQ(second->GetComponent<Transform>(), second->transform());
    DestroyImmediate(derived);
    EXPECT_EQ(second->GetComponent<Base>(), nullptr);
}

// World poses are kept between questions; every change below the question's transform, however
// it is made, shows in the next answer.
TEST_F(SceneTest, WorldPoseFollowsEveryChangeUpTheChain) {
    GameObject* top = GameObject::Create("Top");
    GameObject* middle = GameObject::Create("Middle", top->transform());
    GameObject* leaf = GameObject::Create("Leaf", middle->transform());
    leaf->transform()->localPosition = {0, 0, 1};
    Transform* t = leaf->transform();
    EXPECT_TRUE(Approximately(t->position(), Vector3(0, 0, 1)));
    top->transform()->localPosition = {5, 0, 0};  // a field written directly, two levels up
    EXPECT_TRUE(Approximately(t->position(), Vector3(5, 0, 1)));
    middle->transform()->localRotation = FromEuler(0, 90, 0);
    EXPECT_TRUE(Approximately(t->position(), Vector3(6, 0, 0)));
    middle->transform()->localScale = {2, 2, 2};
    EXPECT_TRUE(Approximately(t->position(), Vector3(7, 0, 0)));
    t->localPosition = {0, 1, 0};
    EXPECT_TRUE(Approximately(t->position(), Vector3(5, 2, 0)));
    GameObject* other = GameObject::Create("Other");
    other->transform()->localPosition = {0, 0, -3};
    t->SetParent(other->transform(), false);
    EXPECT_TRUE(Approximately(t->position(), Vector3(0, 1, -3)));
    const glm::mat4 before = t->localToWorldMatrix();
    other->transform()->localPosition = {0, 0, -3};  // the same value again
    EXPECT_EQ(t->localToWorldMatrix(), before);
    t->SetParent(nullptr, false);
    EXPECT_TRUE(Approximately(t->position(), Vector3(0, 1, 0)));
}

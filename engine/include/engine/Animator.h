#pragma once
// The animator: a state machine described as data (an AnimatorController), driven by integer,
// bool and trigger parameters, with state enter/exit hooks, a root-motion displacement per state
// and the humanoid bone lookup.
//
// One animation step per frame, in the frame loop's animation phase, before OnAnimatorMove:
//   1. the humanoid bones return to their bind pose, recorded when the animator is enabled (or,
//      for a bone mapped later, when it first sees the bone), so turns that late-frame steps put
//      on bones never build up from frame to frame;
//   2. at most one transition fires (any-state transitions first, then the current state's, each
//      list in order); the triggers its conditions read are consumed; the old state's exit hooks
//      run, then the new state's enter hooks;
//   3. the state's root motion for this frame is computed: deltaPosition is the state's
//      rootMotionSpeed along the object's forward times the frame time, deltaRotation the
//      identity; rootPosition/rootRotation are where that puts the object.
// Root motion moves the object only when applyRootMotion is set (off by default). A component
// that moves the object itself reads rootPosition or deltaPosition in its OnAnimatorMove and
// leaves applyRootMotion off; the engine cannot see which components override OnAnimatorMove, so
// the switch is explicit.
//
// Hooks reach two kinds of listener: the behaviours a state of the controller carries (called for
// that state only), and every active and enabled component on the animator's object that
// implements IAnimatorStateListener (called for every state). A hook that throws is logged.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Humanoid.h"

namespace engine {

class Animator;

enum class AnimatorControllerParameterType { Int, Bool, Trigger };

struct AnimatorControllerParameter {
    std::string name;
    AnimatorControllerParameterType type = AnimatorControllerParameterType::Int;
    int defaultInt = 0;
    bool defaultBool = false;
};

enum class AnimatorConditionMode {
    If,        // bool or trigger is set
    IfNot,     // bool is not set
    Equals,    // integer == threshold
    NotEqual,  // integer != threshold
    Greater,   // integer > threshold
    Less,      // integer < threshold
};

struct AnimatorCondition {
    std::string parameter;
    AnimatorConditionMode mode = AnimatorConditionMode::If;
    int threshold = 0;
};

struct AnimatorTransition {
    std::string destination;                    // state name
    std::vector<AnimatorCondition> conditions;  // all must hold
    // Seconds spent in the source state before the transition may fire; none: at once.
    std::optional<float> exitTime;
};

struct AnimatorStateInfo {
    std::string name;
    float time = 0.0f;  // seconds since the state was entered
    bool IsName(std::string_view stateName) const { return name == stateName; }
};

// What a state's hooks and the object's listener components receive.
class IAnimatorStateListener {
  public:
    virtual ~IAnimatorStateListener() = default;
    virtual void OnStateEnter(Animator& /*animator*/, const AnimatorStateInfo& /*stateInfo*/,
                              int /*layerIndex*/) {}
    virtual void OnStateExit(Animator& /*animator*/, const AnimatorStateInfo& /*stateInfo*/,
                             int /*layerIndex*/) {}
};

// A hook carried by a state of the controller. One instance serves every animator that uses the
// controller, so it keeps no per-animator state; the animator comes as an argument.
class StateMachineBehaviour : public IAnimatorStateListener {};

struct AnimatorState {
    std::string name;
    float rootMotionSpeed = 0.0f;  // metres per second along the object's forward
    std::vector<AnimatorTransition> transitions;
    std::vector<std::shared_ptr<StateMachineBehaviour>> behaviours;
};

struct AnimatorController {
    std::string name;
    std::vector<AnimatorControllerParameter> parameters;
    std::vector<AnimatorState> states;
    std::string defaultState;  // empty: the first state
    std::vector<AnimatorTransition> anyStateTransitions;

    // Throws std::invalid_argument naming the first fault: no states, duplicate names, a
    // transition to an unknown state, a condition on an unknown parameter or with a mode its type
    // does not have.
    void Validate() const;
};

class Animator : public Component {
  public:
    Animator();
    ~Animator() override;

    // Validates the controller (std::invalid_argument) and starts it over: parameters take their
    // defaults, the default state becomes current and its enter hooks run at the next step.
    // nullptr removes the controller.
    void SetController(std::shared_ptr<const AnimatorController> controller);
    const std::shared_ptr<const AnimatorController>& runtimeAnimatorController() const {
        return controller_;
    }

    // Parameters. An unknown name or a call of the wrong type logs a warning and changes nothing
    // (getters then answer 0 or false).
    void SetInteger(const std::string& name, int value);
    int GetInteger(const std::string& name) const;
    void SetBool(const std::string& name, bool value);
    bool GetBool(const std::string& name) const;  // also reads whether a trigger is set
    void SetTrigger(const std::string& name);
    void ResetTrigger(const std::string& name);
    // How many times a parameter has been written (set or reset) since the controller was set;
    // lets callers check that they write only on change.
    int ParameterWriteCount(const std::string& name) const;

    AnimatorStateInfo GetCurrentAnimatorStateInfo(int layerIndex = 0) const;

    // Humanoid rig: the HumanoidBoneMap on this object. Without one the model is not humanoid and
    // every bone is nullptr; with one, each bone may still be missing.
    bool isHuman() const;
    Transform* GetBoneTransform(HumanBodyBones bone) const;

    bool applyRootMotion = false;
    Vector3 deltaPosition() const { return deltaPosition_; }
    Quaternion deltaRotation() const { return deltaRotation_; }
    Vector3 rootPosition() const { return rootPosition_; }
    Quaternion rootRotation() const { return rootRotation_; }

    // One animation step over deltaTime seconds. The frame loop calls it for every active and
    // enabled animator; tests may call it directly.
    void Step(float deltaTime);

  protected:
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;

  private:
    struct Value {
        AnimatorControllerParameterType type;
        int intValue = 0;
        bool boolValue = false;
        int writes = 0;
    };
    struct BindPose {
        Ref<Transform> bone;
        Vector3 localPosition{0.0f};
        Quaternion localRotation{1.0f, 0.0f, 0.0f, 0.0f};
    };

    // The controller's transitions with parameter and state names resolved to indices once,
    // when the controller is set, so a step compares numbers only.
    struct Condition {
        std::size_t parameter;
        AnimatorConditionMode mode;
        int threshold;
    };
    struct Transition {
        int destination;
        std::vector<Condition> conditions;
        std::optional<float> exitTime;
    };

    Value* FindValue(const std::string& name, AnimatorControllerParameterType type,
                     const char* operation);
    const Value* FindValue(const std::string& name, AnimatorControllerParameterType type,
                           const char* operation) const;
    Transition Resolve(const AnimatorTransition& transition) const;
    bool Holds(const Condition& condition) const;
    bool CanFire(const Transition& transition, bool fromAnyState) const;
    void Fire(const Transition& transition);
    void RunHooks(bool enter);
    // Records the pose of bones not seen before as their bind pose; with `restore`, puts the
    // others back into theirs.
    void SyncBindPose(bool restore);
    int StateIndex(const std::string& name) const;

    std::shared_ptr<const AnimatorController> controller_;
    std::vector<Value> values_;                              // by parameter index
    std::map<std::string, std::size_t, std::less<>> named_;  // name -> parameter index
    std::vector<Transition> anyState_;
    std::vector<std::vector<Transition>> transitions_;  // by state index
    int state_ = -1;
    float stateTime_ = 0.0f;
    bool entered_ = false;  // the current state's enter hooks have run
    std::vector<BindPose> bindPose_;
    Vector3 deltaPosition_{0.0f};
    Quaternion deltaRotation_{1.0f, 0.0f, 0.0f, 0.0f};
    Vector3 rootPosition_{0.0f};
    Quaternion rootRotation_{1.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace engine

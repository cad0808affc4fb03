/*
 * Runs parameter-driven state machines and steps them once per animation phase. An enabled
 * animator enters a per-context list; the frame hook goes through that list and calls Step, which
 * restores the bones, picks a transition, runs the exit and enter hooks and works out the root
 * motion. SetController must come first: it validates the controller, then turns its names into
 * indices that Step uses directly. Hooks are outside code that may replace the controller or
 * destroy the animator, so Step and RunHooks check for this after calling them.
 */
#include "engine/Animator.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Time.h"

namespace engine {
namespace {

using Type = AnimatorControllerParameterType;
using Mode = AnimatorConditionMode;

const char* TypeName(Type type) {
    switch (type) {
        case Type::Int:
            return "an integer";
        case Type::Bool:
            return "a bool";
        case Type::Trigger:
            return "a trigger";
    }
    return "?";
}

// Holds picks the integer or the boolean field from the mode alone, so this check is what keeps a
// condition from reading the field its parameter does not use. A trigger can be tested for being
// set, not for being unset.
bool ModeFits(Mode mode, Type type) {
    switch (type) {
        case Type::Int:
            return mode == Mode::Equals || mode == Mode::NotEqual || mode == Mode::Greater ||
                   mode == Mode::Less;
        case Type::Bool:
            return mode == Mode::If || mode == Mode::IfNot;
        case Type::Trigger:
            return mode == Mode::If;
    }
    return false;
}

// Every enabled animator, stepped by one system in the animation phase of the running frame loop.
struct AnimatorState {
    // Plain pointers that own nothing, so an animator has to take itself out before it goes away.
    std::vector<Animator*> animators;
    FrameLoopHook hook;
};

AnimatorState& registry() { return EngineContext::Current().State<AnimatorState>(); }

void StepAll() {
    // Hooks run by Step can enable, disable or destroy animators and so change the list. The loop
    // goes over a copy of references that turn null with their animator; one enabled during the
    // pass waits for the next.
    std::vector<Ref<Animator>> snapshot(registry().animators.begin(), registry().animators.end());
    float deltaTime = Time::deltaTime();
    for (auto& animator : snapshot)
        if (animator && animator->isActiveAndEnabled()) animator->Step(deltaTime);
}

// An outer loop that still exists gives its system up: the running loop steps the animators.
void EnsureHooked() {
    registry().hook.Ensure(
        FramePhase::Animation, [] { StepAll(); }, FrameLoopHook::Outer::Remove);
}

// Call it from inside a catch block: the bare throw rethrows the exception being handled and would
// end the program if there were none.
void LogHookFailure() {
    try {
        throw;
    } catch (const std::exception& e) {
        Log::Error(std::string("animator state hook failed: ") + e.what());
    } catch (...) {
        Log::Error("animator state hook failed");
    }
}

}  // namespace

void AnimatorController::Validate() const {
    auto fail = [&](const std::string& what) {
        throw std::invalid_argument("animator controller \"" + name + "\": " + what);
    };
    if (states.empty()) fail("has no states");
    std::map<std::string, Type, std::less<>> types;
    for (const auto& p : parameters)
        if (!types.emplace(p.name, p.type).second) fail("parameter \"" + p.name + "\" twice");
    // The full set of state names is gathered before any transition is checked, so a transition
    // may lead to a state listed later.
    std::set<std::string, std::less<>> names;
    for (const auto& s : states)
        if (!names.insert(s.name).second) fail("state \"" + s.name + "\" twice");
    if (!defaultState.empty() && !names.count(defaultState))
        fail("default state \"" + defaultState + "\" does not exist");
    auto check = [&](const AnimatorTransition& t, const std::string& from) {
        if (!names.count(t.destination))
            fail("transition from " + from + " to unknown state \"" + t.destination + "\"");
        // Written as a negated comparison so that NaN, which fails every ordering test, is refused
        // along with negative times.
        if (t.exitTime && !(*t.exitTime >= 0.0f))
            fail("transition from " + from + " has a negative exit time");
        for (const auto& c : t.conditions) {
            auto it = types.find(c.parameter);
            if (it == types.end())
                fail("transition from " + from + " reads unknown parameter \"" + c.parameter +
                     "\"");
            if (!ModeFits(c.mode, it->second))
                fail("transition from " + from + " tests \"" + c.parameter +
                     "\" in a way that does not fit " + TypeName(it->second));
        }
    };
    for (const auto& t : anyStateTransitions) check(t, "any state");
    for (const auto& s : states) {
        for (const auto& t : s.transitions) check(t, "\"" + s.name + "\"");
        for (const auto& b : s.behaviours)
            if (!b) fail("state \"" + s.name + "\" carries an empty behaviour");
    }
}

Animator::Animator() = default;

// Leaves the list here too; erasing an animator that OnDisable has already taken out does nothing.
Animator::~Animator() {
    auto& list = registry().animators;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void Animator::OnEnable() {
    // Records bones not seen before without moving any; a bone already known keeps the pose
    // recorded earlier.
    SyncBindPose(false);
    registry().animators.push_back(this);
    EnsureHooked();
}

void Animator::OnDisable() {
    auto& list = registry().animators;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void Animator::Update() {
    // A frame loop made after this animator was enabled learns of it here, before its first
    // animation phase.
    EnsureHooked();
}

// Validate throws before anything is changed, so a bad controller leaves the current one running.
// A null controller just clears the state. No hooks run here: the enter hooks of the first state
// wait for the next Step.
void Animator::SetController(std::shared_ptr<const AnimatorController> controller) {
    if (controller) controller->Validate();
    controller_ = std::move(controller);
    values_.clear();
    named_.clear();
    anyState_.clear();
    transitions_.clear();
    state_ = -1;
    stateTime_ = 0.0f;
    entered_ = false;
    deltaPosition_ = Vector3(0.0f);
    deltaRotation_ = Identity();
    if (!controller_) return;
    for (const auto& p : controller_->parameters) {
        Value v{p.type};
        v.intValue = p.defaultInt;
        // A trigger starts unset even when its defaultBool is true.
        v.boolValue = p.type == Type::Bool && p.defaultBool;
        // The size before the push is the index the value is about to get: the third parameter is
        // stored under 2.
        named_.emplace(p.name, values_.size());
        values_.push_back(v);
    }
    // Resolve looks up parameters in named_ and states in controller_, so both must be filled by
    // now.
    for (const auto& t : controller_->anyStateTransitions) anyState_.push_back(Resolve(t));
    for (const auto& state : controller_->states) {
        transitions_.emplace_back();
        for (const auto& t : state.transitions) transitions_.back().push_back(Resolve(t));
    }
    // Without a default state the first one plays; Validate has refused a controller with no
    // states.
    state_ = controller_->defaultState.empty() ? 0 : StateIndex(controller_->defaultState);
}

Animator::Transition Animator::Resolve(const AnimatorTransition& transition) const {
    // Validate() has made sure that every name is there.
    Transition resolved{StateIndex(transition.destination), {}, transition.exitTime};
    for (const auto& c : transition.conditions)
        resolved.conditions.push_back(Condition{named_.at(c.parameter), c.mode, c.threshold});
    return resolved;
}

int Animator::StateIndex(const std::string& name) const {
    const auto& states = controller_->states;
    for (std::size_t i = 0; i < states.size(); ++i)
        if (states[i].name == name) return static_cast<int>(i);
    return -1;
}

// The type must match exactly, with one exception: GetBool may also read a trigger, which is
// recognised by the text of `operation`. On a mismatch it logs and answers nullptr, so setters do
// nothing and getters give 0 or false.
const Animator::Value* Animator::FindValue(const std::string& name, Type type,
                                           const char* operation) const {
    auto it = named_.find(name);
    if (it == named_.end()) {
        Log::Warning(std::string("Animator.") + operation + ": no parameter \"" + name + "\"");
        return nullptr;
    }
    const Value& value = values_[it->second];
    bool fits = value.type == type || (type == Type::Bool && value.type == Type::Trigger &&
                                       std::string_view(operation) == "GetBool");
    if (!fits) {
        Log::Warning(std::string("Animator.") + operation + ": parameter \"" + name + "\" is " +
                     TypeName(value.type));
        return nullptr;
    }
    return &value;
}

Animator::Value* Animator::FindValue(const std::string& name, Type type, const char* operation) {
    return const_cast<Value*>(std::as_const(*this).FindValue(name, type, operation));
}

void Animator::SetInteger(const std::string& name, int value) {
    if (Value* v = FindValue(name, Type::Int, "SetInteger")) {
        v->intValue = value;
        // Counts calls, not changes: writing the value already there counts too.
        v->writes++;
    }
}

int Animator::GetInteger(const std::string& name) const {
    const Value* v = FindValue(name, Type::Int, "GetInteger");
    return v ? v->intValue : 0;
}

void Animator::SetBool(const std::string& name, bool value) {
    if (Value* v = FindValue(name, Type::Bool, "SetBool")) {
        v->boolValue = value;
        v->writes++;
    }
}

bool Animator::GetBool(const std::string& name) const {
    const Value* v = FindValue(name, Type::Bool, "GetBool");
    return v && v->boolValue;
}

void Animator::SetTrigger(const std::string& name) {
    if (Value* v = FindValue(name, Type::Trigger, "SetTrigger")) {
        // Stays set until a transition that tests it fires or ResetTrigger clears it.
        v->boolValue = true;
        v->writes++;
    }
}

void Animator::ResetTrigger(const std::string& name) {
    if (Value* v = FindValue(name, Type::Trigger, "ResetTrigger")) {
        v->boolValue = false;
        v->writes++;
    }
}

// Includes the clearing of a trigger by a fired transition. An unknown name gives 0 without a
// warning.
int Animator::ParameterWriteCount(const std::string& name) const {
    auto it = named_.find(name);
    return it == named_.end() ? 0 : values_[it->second].writes;
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int /*layerIndex*/) const {
    if (!controller_ || state_ < 0) return {};
    return AnimatorStateInfo{controller_->states[static_cast<std::size_t>(state_)].name,
                             stateTime_};
}

bool Animator::isHuman() const { return GetComponent<HumanoidBoneMap>() != nullptr; }

Transform* Animator::GetBoneTransform(HumanBodyBones bone) const {
    if (bone == HumanBodyBones::Count) return nullptr;
    auto* map = GetComponent<HumanoidBoneMap>();
    return map ? map->GetBoneTransform(bone) : nullptr;
}

bool Animator::Holds(const Condition& c) const {
    const Value& v = values_[c.parameter];
    switch (c.mode) {
        case Mode::If:
            return v.boolValue;
        case Mode::IfNot:
            return !v.boolValue;
        case Mode::Equals:
            return v.intValue == c.threshold;
        case Mode::NotEqual:
            return v.intValue != c.threshold;
        case Mode::Greater:
            return v.intValue > c.threshold;
        case Mode::Less:
            return v.intValue < c.threshold;
    }
    return false;
}

// The exit time is compared with the summed delta times, not with a fraction of the state: with
// 0.5 and steps of 0.2, the transition is held back at 0.2 and 0.4 and may fire at 0.6. With no
// conditions, the exit time alone decides.
bool Animator::CanFire(const Transition& t, bool fromAnyState) const {
    // An any-state transition into the state already playing would restart it every frame.
    if (fromAnyState && t.destination == state_) return false;
    if (t.exitTime && stateTime_ < *t.exitTime) return false;
    return std::all_of(t.conditions.begin(), t.conditions.end(),
                       [&](const Condition& c) { return Holds(c); });
}

void Animator::RunHooks(bool enter) {
    Ref<Animator> self(this);
    auto controller = controller_;  // a hook may replace it
    // Taken once, before the first hook, so all listeners get the same state even if one of them
    // switches the controller.
    AnimatorStateInfo info = GetCurrentAnimatorStateInfo();
    auto call = [&](IAnimatorStateListener& listener) {
        try {
            if (enter)
                listener.OnStateEnter(*this, info, 0);
            else
                listener.OnStateExit(*this, info, 0);
        } catch (...) {
            LogHookFailure();
        }
    };
    auto behaviours = controller->states[static_cast<std::size_t>(state_)].behaviours;
    for (auto& b : behaviours) {
        call(*b);
        if (!self) return;
    }
    // A listener may destroy another one, so they are kept as references and checked again just
    // before each call.
    std::vector<Ref<Component>> listeners;
    for (auto* l : gameObject()->GetComponents<IAnimatorStateListener>())
        listeners.emplace_back(dynamic_cast<Component*>(l));
    for (auto& c : listeners) {
        if (!c || !c->isActiveAndEnabled()) continue;
        call(*dynamic_cast<IAnimatorStateListener*>(c.get()));
        if (!self) return;
    }
}

// Clears just the triggers this transition tests; others stay set for later steps.
void Animator::Fire(const Transition& t) {
    for (const auto& c : t.conditions) {
        Value& v = values_[c.parameter];
        if (v.type == Type::Trigger) {
            v.boolValue = false;
            v.writes++;
        }
    }
}

void Animator::SyncBindPose(bool restore) {
    auto* map = GetComponent<HumanoidBoneMap>();
    if (!map) {
        // Forgetting the poses means that bones of a map added later are recorded afresh.
        bindPose_.clear();
        return;
    }
    bindPose_.resize(kHumanBoneCount);
    for (std::size_t i = 0; i < kHumanBoneCount; ++i) {
        Transform* bone = map->bones[i].get();
        BindPose& pose = bindPose_[i];
        if (!bone) {
            pose.bone.reset();
        } else if (pose.bone.get() != bone) {
            // First sight of this bone: its pose now is its bind pose.
            pose.bone = bone;
            pose.localPosition = bone->localPosition;
            pose.localRotation = bone->localRotation;
        } else if (restore) {
            // Undoes what was written to the bone since the last step, so offsets do not add up: a
            // script turning a bone by 10 degrees after each step stays at 10 instead of reaching
            // 20, then 30.
            bone->localPosition = pose.localPosition;
            bone->localRotation = pose.localRotation;
        }
    }
}

void Animator::Step(float deltaTime) {
    Ref<Animator> self(this);
    SyncBindPose(true);
    Transform* t = transform();
    // Cleared before the early returns, so a step that ends there does not report the previous
    // step's motion.
    deltaPosition_ = Vector3(0.0f);
    deltaRotation_ = Identity();
    rootPosition_ = t->position();
    rootRotation_ = t->rotation();
    if (!controller_ || state_ < 0) return;
    // Holding the old controller keeps its address from being reused, so the comparisons after the
    // hooks reliably notice a different one.
    auto controller = controller_;

    if (!entered_) {
        entered_ = true;
        RunHooks(true);
        if (!self || controller_ != controller) return;
    }
    stateTime_ += deltaTime;

    // Any-state transitions go before the state's own, and within each list the first that can
    // fire wins. At most one fires per step.
    const Transition* chosen = nullptr;
    for (const auto& tr : anyState_)
        if (CanFire(tr, true)) {
            chosen = &tr;
            break;
        }
    if (!chosen)
        for (const auto& tr : transitions_[static_cast<std::size_t>(state_)])
            if (CanFire(tr, false)) {
                chosen = &tr;
                break;
            }
    if (chosen) {
        // Triggers are cleared before the hooks run, so one set again by a hook survives for the
        // next step.
        Fire(*chosen);
        // Copied because `chosen` points into lists that SetController clears when a hook calls
        // it.
        int destination = chosen->destination;
        RunHooks(false);
        if (!self || controller_ != controller) return;
        state_ = destination;
        // Time beyond the exit time is dropped, not carried into the new state.
        stateTime_ = 0.0f;
        RunHooks(true);
        if (!self || controller_ != controller) return;
    }

    float speed = controller->states[static_cast<std::size_t>(state_)].rootMotionSpeed;
    t = transform();
    // Speed 2 and a delta of 0.5 give 1 times the forward vector. The transform is read again
    // because hooks may have moved the object.
    deltaPosition_ = t->forward() * (speed * deltaTime);
    rootPosition_ = t->position() + deltaPosition_;
    rootRotation_ = t->rotation();
    // With applyRootMotion off the object stays put, but the motion worked out above is still
    // stored.
    if (applyRootMotion && speed != 0.0f) t->SetPosition(rootPosition_);
}

}  // namespace engine

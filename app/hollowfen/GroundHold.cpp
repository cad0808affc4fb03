/*
 * Switches gravity off and on for the bodies found at creation, checking each frame whether the
 * ground is there.
 */
#include "app/hollowfen/GroundHold.h"

#include "engine/Scene.h"
#include "world/TarnMapStreamingManager.h"

namespace hollowfen::app {

GroundHold* GroundHold::Create() {
    auto* hold = engine::GameObject::Create("GroundHold")->AddComponent<GroundHold>();
    if (engine::GameObject* controller = engine::GameObject::Find("TarnUIController"))
        hold->streamer_ = controller->GetComponent<TarnSystem::TarnMapStreamingManager>();
    for (engine::GameObject* root : engine::Scene::Active().Roots())
        for (auto* body : root->GetComponentsInChildren<engine::Rigidbody>(true))
            hold->bodies_.emplace_back(body);
    // Held from the first frame on: nothing has loaded yet.
    hold->Update();
    return hold;
}

bool GroundHold::GroundIn() const {
    // Nothing loaded or anything still loading counts as out, as does a missing streamer.
    return streamer_ && !streamer_->loadedChunks().empty() && streamer_->loadingChunks().empty();
}

void GroundHold::Update() {
    if (GroundIn()) {
        for (auto& body : held_)
            if (body) body->useGravity = true;
        held_.clear();
        return;
    }
    // Only bodies with gravity on enter held_, so none is added twice while held, and the release
    // leaves alone those that others had switched off.
    for (auto& body : bodies_)
        if (body && body->useGravity) {
            body->useGravity = false;
            body->velocity = engine::Vector3(0.0f);
            held_.push_back(body);
        }
}

}  // namespace hollowfen::app

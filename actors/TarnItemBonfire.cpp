#include "actors/TarnItemBonfire.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/Log.h"
#include "engine/Time.h"
#include "session/TarnAvatarsManager.h"
#include "ui/TarnUI.h"
#include "ui/TarniUIViewPlay.h"

namespace TarnSystem {

namespace {
constexpr float kDecayInterval = 0.125f;  // one decay tick per eighth of a second
constexpr float kDecayStep = 0.0001f;
constexpr float kStokeGain = 0.2f;
constexpr float kExtinguishWait = 60.0f;
constexpr float kEventWait = 10.0f;
constexpr float kFlameWidth = 0.4f;
}  // namespace

engine::Vector3 TarnItemBonfire::GetPosition() {
    engine::Transform* t = transform();
    return t->position() + t->forward() * 0.7f;
}

engine::Quaternion TarnItemBonfire::GetRotation() {
    return transform()->rotation() * engine::FromEuler(0.0f, 180.0f, 0.0f);
}

void TarnItemBonfire::SetStoke(float flameSize) {
    // The size comes from other players; one that is not a number would burn for ever.
    if (!std::isfinite(flameSize)) {
        engine::Log::Warning("Bonfire: ignored a flame size that is not a finite number");
        return;
    }
    _flameSize = flameSize;
    _fireState = FireState::Burning;
    if (_fire) _fire->Play();
}

engine::Routine TarnItemBonfire::StokeDelay() {
    co_await engine::WaitForSeconds{2.0};
    engine::Log::Info("焚べられた");
    _fireState = FireState::Burning;
    _flameSize = std::min(_flameSize + kStokeGain, FIRE_MAX);
    // The flame effect is not restarted here: the room's stoke broadcast, which reaches this
    // client too, does that through SetStoke.
    TarnAvatarsManager::getInstance()->SendStoke(_flameSize);
}

void TarnItemBonfire::Stoke() { StartRoutine(StokeDelay()); }

void TarnItemBonfire::Start() {
    _fire = GetComponentInChildren<engine::ParticleSystem>();
    SetFlameScale();
}

void TarnItemBonfire::Update() {
    switch (_fireState) {
        case FireState::Burning:
            UpdateBurning();
            break;
        case FireState::WaitingBeforeExtinguish:
            UpdateWaitingBeforeExtinguish();
            break;
        case FireState::WaitingBeforeEvent:
            UpdateWaitingBeforeEvent();
            break;
        case FireState::Finished:
            OnUpdateEnding();
            break;
    }
    SetFlameScale();
}

void TarnItemBonfire::SetFlameScale() {
    if (!_fire) throw std::runtime_error("Bonfire: no particle effect in its hierarchy");
    _fire->transform()->localScale = engine::Vector3(kFlameWidth, _flameSize, kFlameWidth);
}

void TarnItemBonfire::UpdateBurning() {
    _timer += engine::Time::deltaTime();
    if (_timer < kDecayInterval) return;
    // At most one tick per frame; the remainder stays for the next frames.
    _timer -= kDecayInterval;
    _flameSize = std::max(_flameSize - kDecayStep, FIRE_MIN);
    if (_flameSize <= FIRE_MIN) {
        _timer = 0.0f;
        if (ReadSkyState() == SkyState::Night) _fireState = FireState::WaitingBeforeExtinguish;
    }
}

void TarnItemBonfire::UpdateWaitingBeforeExtinguish() {
    _timer += engine::Time::deltaTime();
    if (_timer < kExtinguishWait) return;
    _timer = 0.0f;
    _flameSize = 0.0f;
    if (_fire) _fire->Stop();
    _fireState = FireState::WaitingBeforeEvent;
}

void TarnItemBonfire::UpdateWaitingBeforeEvent() {
    _timer += engine::Time::deltaTime();
    if (_timer < kEventWait) return;
    _timer = 0.0f;
    _fireState = FireState::Finished;
}

void TarnItemBonfire::OnUpdateEnding() { EndingStep(engine::Ref<TarnItemBonfire>(this)).Forget(); }

engine::Task<void> TarnItemBonfire::EndingStep(engine::Ref<TarnItemBonfire> self) {
    if (!self->_forceEjectPlayerId) {
        // One query at a time: while one is out, the frames of the ending wait for its answer
        // instead of sending more.
        if (self->_ejectionQueryOut) co_return;
        self->_ejectionQueryOut = true;
        std::optional<std::string> answer;
        try {
            answer = co_await TarnAvatarsManager::getInstance()->GetForceEjectionPlayerId();
        } catch (...) {
            if (self) self->_ejectionQueryOut = false;
            throw;  // to the log; the next frame asks again
        }
        if (!self) co_return;  // the bonfire went while the answer was out
        self->_ejectionQueryOut = false;
        if (!answer) co_return;
        self->_forceEjectPlayerId = std::move(answer);
        // A stoke while the answer was out ended the ending: the id is kept for the next one,
        // but this step must not carry on and put the burning fire back into waiting.
        if (self->_fireState != FireState::Finished) co_return;
    }

    if (!self->bRaiseMax) {
        self->bRaiseMax = self->UpdateWhiteout(true);
        if (!self->bRaiseMax) co_return;
    }

    const std::optional<std::string> localId = TarnAvatarsManager::getInstance()->GetPlayerId();
    engine::Log::Info("Eject:[" + engine::Log::Escaped(*self->_forceEjectPlayerId) + "], playId:[" +
                      engine::Log::Escaped(localId.value_or("")) + "]");
    if (localId && *localId == *self->_forceEjectPlayerId && !self->_exitRequested) {
        // Full white-out lasts several frames; one exit per ending is enough.
        self->_exitRequested = true;
        self->ExitRoom();
    }

    if (!self->UpdateWhiteout(false)) co_return;

    self->_forceEjectPlayerId.reset();
    self->bRaiseMax = false;
    self->_exitRequested = false;
    self->_fireState = FireState::WaitingBeforeEvent;
}

SkyState TarnItemBonfire::ReadSkyState() { return TarnUI::getInstance()->SkyState(); }

bool TarnItemBonfire::UpdateWhiteout(bool bRaise) {
    return TarnUI::getInstance()->UpdateWhiteoutIntensity(bRaise);
}

void TarnItemBonfire::ExitRoom() {
    auto* play = dynamic_cast<TarniUIViewPlay*>(TarnUI::getInstance()->GetTarnUI("PlayUI"));
    if (!play) throw std::runtime_error("Bonfire: no play screen \"PlayUI\" to leave the room by");
    play->OnExitButtonClicked();
}

}  // namespace TarnSystem

#pragma once
// The short visit the headless client plays once it is in the scene: join the room, walk, sit on
// a chair and look around, get up, carry a log to the bonfire, look through the orbit view,
// switch on the head light, say something, change the sky, stay a while and leave.
//
// Everything goes in as a user's would: pointer presses and drags through the engine's input
// (taps aimed through the camera that is on), the room session's public calls that the play
// screen makes (head light, chat, sky, leaving) and the camera switch of the view button.
#include <atomic>
#include <functional>
#include <string>

#include "app/headless/CameraRig.h"
#include "app/headless/HeadlessOptions.h"
#include "app/headless/RoomObserver.h"
#include "engine/MathUtil.h"
#include "engine/Task.h"

namespace TarnSystem {
class TarnAvatarLocal;
class VivoxVoiceManager;
}  // namespace TarnSystem

namespace hollowfen::headless {

class HeadlessScript {
  public:
    // Exit codes of the client.
    static constexpr int kDone = 0;
    static constexpr int kNotJoined = 1;
    static constexpr int kStepsMissed = 3;
    static constexpr int kConnectionLost = 4;  // the room connection was lost during the visit
    static constexpr int kStopped = 130;       // asked to stop: left the room early

    HeadlessScript(HeadlessOptions options, CameraRig& cameras, RoomObserver& observer,
                   const std::atomic<bool>& stop);

    // The whole visit; answers the exit code. A stop request ends the visit with the leave.
    engine::Task<int> Run();
    // The voice chat the visit joins in the room, as the play screen does.
    void SetVoice(TarnSystem::VivoxVoiceManager* voice) { voice_ = voice; }

  private:
    // The visit's steps in the room; false once a stop was requested.
    engine::Task<bool> Visit();
    // Frames until `done` answers true; false (with a warning naming `what`) after `seconds`.
    engine::Task<bool> WaitUntil(std::function<bool()> done, double seconds, std::string what);
    engine::Task<void> Wait(double seconds);
    // A press and a release on the pixel where `world` shows; false when it is not in view.
    engine::Task<bool> Tap(engine::Vector3 world, std::string what);
    // A press at the screen's centre, moved by `delta` pixels over a few frames, then released.
    engine::Task<void> Drag(engine::Vector2 delta);
    // Drags the first-person view until it looks at `world`.
    engine::Task<void> Aim(engine::Vector3 world);
    // Aims, taps and waits for the walk there to start and to end.
    engine::Task<bool> WalkTo(engine::Vector3 world, std::string what);

    TarnSystem::TarnAvatarLocal* Local() const;
    // A stop request, or a lost room connection: the visit ends and the client leaves.
    bool Stopping() const;

    HeadlessOptions options_;
    CameraRig& cameras_;
    RoomObserver& observer_;
    const std::atomic<bool>& stop_;
    bool missed_ = false;
    TarnSystem::VivoxVoiceManager* voice_ = nullptr;
};

}  // namespace hollowfen::headless

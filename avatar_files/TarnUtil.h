#pragma once
// Static helpers that several subsystems share. Each subsystem defines its own members in its
// own folder; the avatar container's two live in avatar_files/.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "engine/MathUtil.h"
#include "engine/Routine.h"

namespace engine {
class Animator;
class GameObject;
class NavMeshAgent;
}  // namespace engine

namespace TarnSystem {

// An operation that the current state (here: the settings) does not allow.
class InvalidOperationError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// Text that does not have the format it must have.
class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decryption or authentication failed; the cause is nested.
class CryptographicError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TarnUtil {
  public:
    TarnUtil() = delete;

    // The avatar container key: the Base64 setting decoded on every call, never kept and never
    // logged. InvalidOperationError when it does not decode to 32 bytes, FormatError when it is
    // not Base64.
    static std::vector<std::uint8_t> GetEncryptionKey();

    // Opens one avatar container held in memory: 12-byte nonce, ciphertext, 16-byte tag, sealed
    // with AES-256-GCM and no associated data. Throws std::invalid_argument for a key that is not
    // 32 bytes or data of 27 bytes or fewer, CryptographicError when the container does not open
    // (no partial plaintext is returned).
    static std::vector<std::uint8_t> Decrypt(std::span<const std::uint8_t> encryptedData,
                                             std::span<const std::uint8_t> key);
    // The same into `plaintext`, which is resized to the plaintext's length and reuses its
    // memory when large enough (a caller that opens containers again and again keeps one
    // buffer). Emptied on failure.
    static void DecryptInto(std::span<const std::uint8_t> encryptedData,
                            std::span<const std::uint8_t> key,
                            std::vector<std::uint8_t>& plaintext);

    // --- Avatar body geometry and approach moves (defined in actors/) ---
    // Each measurement needs a humanoid animator on the object; without one it logs a warning
    // and answers (0, 0, 0), the all-zero quaternion or 0.
    // Between the eyes; the head bone for a model without both eye bones.
    static engine::Vector3 GetHeadPosition(engine::GameObject* avatarObj);
    static engine::Quaternion GetHeadRotation(engine::GameObject* avatarObj);
    // From the feet to just above the eyes (or the head bone), plus a margin; 0 without feet.
    static float GetAvatarHeight(engine::GameObject* avatarObj);
    // Frame-stepped routines for the caller to start on its own component: 100 frames of easing
    // the animator's object toward the pose, then the exact pose in the 101st.
    static engine::Routine TargetPosition(engine::Animator* animator, engine::NavMeshAgent* agent,
                                          engine::Vector3 position, float speed);
    static engine::Routine TargetRotate(engine::Animator* animator, engine::NavMeshAgent* agent,
                                        engine::Quaternion rotation, float speed);
    // --- end of avatar body geometry ---

    // --- Mixer volumes (defined in ui/) ---
    // A volume slider's value (0..100) as the decibels of a mixer parameter running from minDb
    // to maxDb, linear in amplitude between the two; 0 and below give -80, which silences it.
    static float GetGainDb(float minDb, float maxDb, float sliderValue);
};

}  // namespace TarnSystem

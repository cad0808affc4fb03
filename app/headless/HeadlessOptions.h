#pragma once
// The command line of hollowfen-headless.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/SkyState.h"

namespace hollowfen::headless {

// A command line that cannot be run; the message says what is wrong.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct HeadlessOptions {
    // "default", "lan", "local" (the server list of the settings) or a base address.
    std::string server = "local";
    std::string room = "Free";
    std::string name = "Guest";
    std::string avatar = "Avatar_Sample01";
    int seat = 1;                             // which chair and which log the script uses: 1 or 2
    std::optional<TarnSystem::SkyState> sky;  // the sky the script shares; by seat when absent
    std::optional<std::string> chat;          // the chat line; a greeting by name when absent
    double waitForPeer = 0.0;                 // seconds to wait for someone else, 0: no wait
    double linger = 5.0;                      // seconds in the room after the script's last step
    float fps = 60.0f;
    std::optional<std::string> mic;   // a sound file spoken into the voice chat
    std::optional<std::string> hear;  // a WAV file for everything the client hears
    bool audioDevice = false;         // the machine's sound device for microphone and output
    bool help = false;
};

// Throws UsageError.
HeadlessOptions ParseOptions(const std::vector<std::string>& args);
std::string UsageText();

}  // namespace hollowfen::headless

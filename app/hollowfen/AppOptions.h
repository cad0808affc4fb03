#pragma once
// The command line of hollowfen, the app.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hollowfen::app {

// A command line that cannot be run; the message says what is wrong.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct AppOptions {
    // "default", "lan", "local" (the settings' server list) or a base address: the server the top
    // screen's list shows first. None: the default web server, as on a phone.
    std::optional<std::string> server;
    std::optional<std::string> dataDir;   // the private data directory
    std::optional<std::string> script;    // console commands from this file, else standard input
    std::optional<std::string> deepLink;  // hand this address to the running app, then end
    std::optional<std::string> mic;       // a sound file spoken into the voice chat
    std::optional<std::string> audioOut;  // a WAV file for everything the app plays
    bool audioDevice = false;             // the machine's microphone and speaker
    float fps = 60.0f;
    bool help = false;
};

// Throws UsageError.
AppOptions ParseOptions(const std::vector<std::string>& args);
std::string UsageText();

// The server's base address for the option's value, from the settings' server list when it names
// one. Throws UsageError when that entry is empty or the address is not http(s).
std::string ResolveServer(const std::string& server);

}  // namespace hollowfen::app

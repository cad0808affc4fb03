/*
 * Turns the command line into an AppOptions and a server choice into a base address, with each
 * refusal thrown as a UsageError whose text the caller prints. ParseOptions looks only at the
 * arguments, so main can run it before any settings are loaded. ResolveServer reads the current
 * settings, so Run calls it after Settings::Set.
 */
#include "app/hollowfen/AppOptions.h"

#include <charconv>

#include "engine/DeepLinkSocket.h"
#include "engine/Settings.h"

namespace hollowfen::app {

namespace {

bool IsWebAddress(const std::string& url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

}  // namespace

// main prints this as it stands, to stdout for --help and to stderr straight after a parse error,
// so it ends with its own newline. The option list mirrors the branches of ParseOptions and has to
// change with them.
std::string UsageText() {
    return "usage: hollowfen [options]\n"
           "       hollowfen --deep-link URL [--data-dir DIR]\n"
           "\n"
           "The app, from its top screen. It is driven through its screens by console commands\n"
           "read from standard input or from a script file (see the README for the commands:\n"
           "tap, type, fill, choose, slider, ground, look, wait, sleep, show, quit); the end of\n"
           "the commands quits it.\n"
           "\n"
           "  --server default|lan|local|URL   the server the top screen offers first\n"
           "                                   (default: the default web server)\n"
           "  --data-dir DIR                   the private data directory (settings, avatar\n"
           "                                   cache; default: $HOLLOWFEN_DATA_DIR, else\n"
           "                                   ~/.local/share/hollowfen)\n"
           "  --script FILE                    console commands from FILE instead of stdin\n"
           "  --mic FILE                       speak this sound file into the voice chat\n"
           "  --audio-out FILE                 write what the app plays to this WAV file\n"
           "  --audio-device                   the machine's microphone and speaker\n"
           "  --fps N                          frames per second (default: 60)\n"
           "  --deep-link URL                  hand a hollowfen:// address to the app running\n"
           "                                   with this data directory, then end\n"
           "  --help                           this text\n"
           "\n"
           "Exit codes: 0 quit; 2 a bad command line, settings or script file; 3 a console\n"
           "command could not be done; 4 a console wait ran out; 5 the deep link reached no\n"
           "app; 130 or 143 ended by SIGINT or SIGTERM (a second signal ends it at once).\n";
}

// One pass from left to right, in which a repeated option overwrites its earlier value. --help
// does not end the pass, so a bad argument after it still throws.
AppOptions ParseOptions(const std::vector<std::string>& args) {
    AppOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--audio-device") {
            options.audioDevice = true;
            continue;
        }
        // Options without a value have been dealt with above, so whatever gets here must start
        // with "--" and be followed by a value. An unknown option in last place is therefore
        // reported as needing a value.
        if (arg.rfind("--", 0) != 0) throw UsageError("unexpected argument \"" + arg + "\"");
        if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
        // Stepping i here keeps the loop from reading the value as an option. The value is taken
        // whatever it looks like: in "--mic --fps 30" the sound file is "--fps", and "30" is then
        // refused as unexpected.
        const std::string& value = args[++i];
        auto nonEmpty = [&](std::optional<std::string>& field) {
            if (value.empty()) throw UsageError(arg + " must not be empty");
            field = value;
        };
        if (arg == "--server") {
            nonEmpty(options.server);
        } else if (arg == "--data-dir") {
            nonEmpty(options.dataDir);
        } else if (arg == "--script") {
            nonEmpty(options.script);
        } else if (arg == "--deep-link") {
            if (!engine::IsAcceptableDeepLink(value))
                throw UsageError("--deep-link takes a hollowfen:// address of at most " +
                                 std::to_string(engine::DeepLinkListener::kMaxUrlBytes) +
                                 " printable characters");
            options.deepLink = value;
        } else if (arg == "--mic") {
            nonEmpty(options.mic);
        } else if (arg == "--audio-out") {
            nonEmpty(options.audioOut);
        } else if (arg == "--fps") {
            int fps = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fps);
            // from_chars stops at the first character that does not fit, so the end check is what
            // refuses "60x" and "59.9". An empty value or one too large for an int sets ec.
            if (ec != std::errc() || end != value.data() + value.size() || fps < 1 || fps > 1000)
                throw UsageError("--fps needs a whole number from 1 to 1000, not \"" + value +
                                 "\"");
            options.fps = static_cast<float>(fps);
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    // Combinations are checked after the loop, so the order in which the options were given makes
    // no difference.
    if (options.audioDevice && (options.mic || options.audioOut))
        throw UsageError("--audio-device goes without --mic and --audio-out");
    // With a deep link main returns before Run, so these options would have no effect.
    if (options.deepLink && (options.server || options.script || options.mic || options.audioOut ||
                             options.audioDevice))
        throw UsageError("--deep-link goes with --data-dir only");
    return options;
}

// The three names match exactly; any other text is taken as the address itself.
std::string ResolveServer(const std::string& server) {
    const engine::Settings& settings = engine::Settings::Current();
    std::string url;
    if (server == "default")
        url = settings.DefaultServerUrl();
    else if (server == "lan")
        url = settings.LanServerUrl();
    else if (server == "local")
        url = settings.LocalServerUrl();
    else
        url = server;
    // Tested before the scheme, so that an unset entry is reported by its name and not as a
    // malformed address.
    if (url.empty())
        throw UsageError("the settings name no " + server +
                         " server; give --server URL or set it in the settings");
    // Covers addresses from the settings too, and catches a mistyped name: "locl" arrives here as
    // an address and is refused.
    if (!IsWebAddress(url))
        throw UsageError("the server address must start with https:// or http://, not \"" + url +
                         "\"");
    return url;
}

}  // namespace hollowfen::app

/*
 * Turns the argument list into a HeadlessOptions or throws UsageError at the first problem.
 * ParseOptions goes through the list once and hands values that need converting to the small
 * parsers above it. Rules about the finished set are tested after the loop, so they hold whatever
 * order the options came in. A repeated option overwrites the earlier one, and an option not given
 * keeps the default from the struct.
 */
#include "app/headless/HeadlessOptions.h"

#include <charconv>
#include <cmath>

namespace hollowfen::headless {

namespace {

// The whole text must be the number: "5s" stops at the "s", short of the end, and is refused, as
// is an empty text.
double ParseSeconds(const std::string& option, const std::string& text) {
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan". A NaN makes both range comparisons false, so only the
    // isfinite test catches it. The upper limit is one day, 86400 seconds, itself allowed.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0.0 || value > 24 * 3600.0)
        throw UsageError(option + " needs a number of seconds, not \"" + text + "\"");
    return value;
}

// Both limits are inclusive. A number too large for int comes back as an error in ec, so it is
// refused and not wrapped; "2.5" stops at the point and is refused too.
int ParseInt(const std::string& option, const std::string& text, int min, int max) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        throw UsageError(option + " needs a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not \"" + text + "\"");
    return value;
}

TarnSystem::SkyState ParseSky(const std::string& text) {
    using TarnSystem::SkyState;
    if (text == "dawn") return SkyState::Dawn;
    if (text == "noon") return SkyState::Noon;
    if (text == "cloudy") return SkyState::Cloudy;
    if (text == "dusk") return SkyState::Dusk;
    if (text == "night") return SkyState::Night;
    throw UsageError("--sky is one of dawn, noon, cloudy, dusk, night; not \"" + text + "\"");
}

}  // namespace

// The defaults named here are typed by hand; a change to the initial values in HeadlessOptions has
// to be repeated in this text.
std::string UsageText() {
    return "usage: hollowfen-headless [options]\n"
           "  --server default|lan|local|URL   the server (default: local, from the settings)\n"
           "  --room NAME                      room to join (default: Free)\n"
           "  --name HANDLE                    handle shown to the others (default: Guest)\n"
           "  --avatar ID                      avatar identifier (default: Avatar_Sample01)\n"
           "  --seat 1|2                       the chair and the log the script uses\n"
           "  --sky dawn|noon|cloudy|dusk|night  the sky the script shares\n"
           "  --chat TEXT                      the chat line the script sends\n"
           "  --wait-for-peer SECONDS          wait this long for another player first\n"
           "  --linger SECONDS                 stay this long after the script (default: 5)\n"
           "  --fps N                          frames per second (default: 60)\n"
           "  --mic FILE                       speak this sound file into the voice chat\n"
           "  --audio-out FILE                 write what the client hears to this WAV file\n"
           "  --hear FILE                      the same as --audio-out\n"
           "  --audio-device                   use the sound device for microphone and output\n";
}

HeadlessOptions ParseOptions(const std::vector<std::string>& args) {
    HeadlessOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Only a flag: the arguments after it are still parsed and can still throw.
            options.help = true;
            continue;
        }
        if (arg == "--audio-device") {
            options.audioDevice = true;
            continue;
        }
        // rfind with position 0 can match only at the start, so this is a "begins with" test.
        if (arg.rfind("--", 0) != 0) throw UsageError("unexpected argument \"" + arg + "\"");
        // Every option that gets this far takes a value. The name is checked later, so an unknown
        // option at the end of the list is reported as lacking its value.
        if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
        // The value is consumed here whatever it looks like: "--chat --help" sends the text
        // "--help".
        const std::string& value = args[++i];
        if (arg == "--server") {
            options.server = value;
        } else if (arg == "--room") {
            options.room = value;
        } else if (arg == "--name") {
            options.name = value;
        } else if (arg == "--avatar") {
            options.avatar = value;
        } else if (arg == "--seat") {
            options.seat = ParseInt(arg, value, 1, 2);
        } else if (arg == "--sky") {
            options.sky = ParseSky(value);
        } else if (arg == "--chat") {
            options.chat = value;
        } else if (arg == "--wait-for-peer") {
            options.waitForPeer = ParseSeconds(arg, value);
        } else if (arg == "--linger") {
            options.linger = ParseSeconds(arg, value);
        } else if (arg == "--mic") {
            options.mic = value;
        } else if (arg == "--hear") {
            options.hear = value;
        } else if (arg == "--fps") {
            options.fps = static_cast<float>(ParseInt(arg, value, 1, 1000));
        } else if (arg == "--audio-out") {
            // Shares its field with --hear, so the later of the two wins.
            options.hear = value;
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    if (options.room.empty()) throw UsageError("--room must not be empty");
    if (options.name.empty()) throw UsageError("--name must not be empty");
    if (options.avatar.empty()) throw UsageError("--avatar must not be empty");
    // Tests whether the options were given, not their text: an empty file name counts as given.
    if (options.audioDevice && (options.mic || options.hear))
        throw UsageError("--audio-device goes without --mic and --hear");
    return options;
}

}  // namespace hollowfen::headless

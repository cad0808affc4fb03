// The console's command language, the app's command line and its log on stderr.
#include "app/console/Command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/console/ConsoleLog.h"
#include "app/hollowfen/AppOptions.h"
#include "engine/Settings.h"

namespace {

using namespace hollowfen::app;

// Each row gives a line and the fields it must fill, with the fields a verb does not use expected
// at their defaults. Slider and ground are checked after the table because their results go into
// `value` and `point`, which the rows do not hold.
TEST(Command, ReadsEveryCommandWithItsWords) {
    struct Case {
        std::string line;
        Verb verb;
        std::string name, text;
        double seconds;
    };
    // Expected even for verbs that do not wait, such as tap, because `seconds` starts at this
    // default. Sleep stores its own argument in the same field.
    const double w = Command::kDefaultWaitSeconds;
    // Unquoted text runs to the end of the line, so `cmd> set fontsize 20` needs no quotes. Quotes
    // keep leading, trailing and doubled blanks. With the C++ escaping removed, the fill row reads
    // "say \"hi\" \\o/" and must give say "hi" \o/, so a backslash escapes a quote or another
    // backslash.
    const std::vector<Case> cases = {
        {"tap StartButton", Verb::Tap, "StartButton", "", w},
        {"  tap   \"OK\"  ", Verb::Tap, "OK", "", w},
        {"type HandleName Ann", Verb::Type, "HandleName", "Ann", w},
        {"type MessageField \"  two  blanks \"", Verb::Type, "MessageField", "  two  blanks ", w},
        {"type MessageField cmd> set fontsize 20", Verb::Type, "MessageField",
         "cmd> set fontsize 20", w},
        {"type NameField \"\"", Verb::Type, "NameField", "", w},
        {"fill RoomField \"say \\\"hi\\\" \\\\o/\"", Verb::Fill, "RoomField", "say \"hi\" \\o/", w},
        {"choose Server 2", Verb::Choose, "Server", "2", w},
        {"choose SkyStateSelect 夜", Verb::Choose, "SkyStateSelect", "夜", w},
        {"wait screen PlayUI", Verb::WaitScreen, "PlayUI", "", w},
        {"wait screen PlayUI 90", Verb::WaitScreen, "PlayUI", "", 90},
        {"wait log \"vivox joined.\" 30", Verb::WaitLog, "", "vivox joined.", 30},
        {"wait text 警告 0.5", Verb::WaitText, "", "警告", 0.5},
        {"wait enabled MicButton 10", Verb::WaitEnabled, "MicButton", "", 10},
        {"sleep 2", Verb::Sleep, "", "", 2},
        {"show", Verb::Show, "", "", w},
        {"quit", Verb::Quit, "", "", w},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // 7 is an arbitrary line number that must come back unchanged in command->line.
        auto command = ParseCommand(c.line, 7);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->verb, c.verb);
        EXPECT_EQ(command->name, c.name);
        EXPECT_EQ(command->text, c.text);
        EXPECT_EQ(command->seconds, c.seconds);
        EXPECT_EQ(command->line, 7);
    }
    auto slider = ParseCommand("slider VolumeMaster 50");
    EXPECT_EQ(slider->value, 50.0f);
    auto ground = ParseCommand("ground 3 -0.5 4e0");
    // Signs, fractions and exponents are all accepted: 4e0 is 4. The three values are exact in
    // binary, so comparing for equality is sound.
    EXPECT_EQ(ground->point, engine::Vector3(3.0f, -0.5f, 4.0f));
    // The source text loses its outer blanks but keeps the inner ones as typed.
    EXPECT_EQ(ParseCommand("   tap  X  ")->source, "tap  X");
    // A line with nothing to run gives an empty result, not a CommandError, which is how blank and
    // comment lines stay legal in a script.
    EXPECT_FALSE(ParseCommand(""));
    EXPECT_FALSE(ParseCommand("   # a comment"));
}

TEST(Command, RefusesALineThatIsNoCommandSayingWhy) {
    // Number words must be finite and used up whole: nan and inf are refused although common
    // conversions accept them, and 1,5 is not read as 1. A wait of -1 is a number but lies outside
    // 0 to 86400, so its message differs from the one for "soon". A fault in quoting is reported
    // as such, not as a wrong count of words.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"jump", "unknown command \"jump\""},
        {"tap", "usage: tap NAME"},
        {"tap a b", "usage: tap NAME"},
        {"tap \"\"", "the element's name is empty"},
        {"type NameField", "usage: type NAME TEXT"},
        {"choose Server", "usage: choose NAME ENTRY"},
        {"slider Volume loud", "the slider's value must be a number, not \"loud\""},
        {"slider Volume nan", "must be a number"},
        {"slider Volume 1,5", "must be a number"},
        {"ground 1 2", "usage: ground X Y Z"},
        {"ground 1 2 inf", "z must be a number"},
        {"wait", "usage: wait screen|text|enabled|log"},
        {"wait for PlayUI", "wait for screen, text, enabled or log"},
        {"wait screen", "usage: wait screen NAME [SECONDS]"},
        {"wait screen PlayUI -1", "seconds must be from 0 to 86400"},
        {"wait screen PlayUI soon", "seconds must be a number"},
        {"wait log \"\"", "the text to wait for is empty"},
        {"sleep", "usage: sleep SECONDS"},
        {"show all", "usage: show"},
        {"tap \"StartButton", "a quote is not closed"},
        {"tap \"Start\"Button", "a closing quote must end its word"},
        {"type F \"a\\b\"", "a backslash goes before"},
    };
    for (const auto& [line, says] : cases) {
        SCOPED_TRACE(line);
        try {
            ParseCommand(line);
            ADD_FAILURE() << "accepted";
        } catch (const CommandError& e) {
            // Matched as a fragment, so the rows need only the telling part of each message.
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
    // A script is checked whole before anything runs; the error names its line.
    try {
        ParseScript("tap A\n\n# fine\nwait screen B x\ntap C\n");
        ADD_FAILURE() << "accepted";
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()), "line 4: seconds must be a number, not \"x\"");
    }
    auto script = ParseScript("tap A\r\n\n  # c\nquit\n");
    ASSERT_EQ(script.size(), 2u);
    EXPECT_EQ(script[1].line, 4);
}

// Covers parsing only, with no app started: first one line using many options together, then the
// defaults, then combinations that must throw UsageError.
TEST(AppOptions, ReadsTheCommandLineAndRefusesWhatCannotRun) {
    AppOptions o = ParseOptions({"--server", "local", "--data-dir", "/tmp/d", "--script", "s.txt",
                                 "--mic", "m.wav", "--audio-out", "o.wav", "--fps", "30"});
    EXPECT_EQ(o.server, "local");
    EXPECT_EQ(o.dataDir, "/tmp/d");
    EXPECT_EQ(o.script, "s.txt");
    EXPECT_EQ(o.mic, "m.wav");
    EXPECT_EQ(o.audioOut, "o.wav");
    EXPECT_EQ(o.fps, 30.0f);
    // Without --server the field is unset, so callers can tell "not given" from a chosen server.
    EXPECT_FALSE(ParseOptions({}).server);
    EXPECT_TRUE(ParseOptions({"--help"}).help);
    EXPECT_EQ(ParseOptions({"--deep-link", "hollowfen://auth/callback?token=x", "--data-dir", "d"})
                  .deepLink,
              "hollowfen://auth/callback?token=x");

    // These refusals cover values that are not whole numbers (60x), an option at the end with no
    // value, and options that exclude each other: --audio-device with --mic, and --deep-link with
    // --script. A deep link of another scheme is refused here, during parsing, before any running
    // app is contacted.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--fps", "0"}, "--fps"},
        {{"--fps", "60x"}, "--fps"},
        {{"--script"}, "--script needs a value"},
        {{"--server", ""}, "--server must not be empty"},
        {{"--audio-device", "--mic", "m.wav"}, "--audio-device goes without"},
        {{"--deep-link", "hollowfen://x", "--script", "s"}, "--deep-link goes with --data-dir"},
        {{"--deep-link", "https://example.test/"}, "--deep-link takes a hollowfen:// address"},
        {{"--room", "Free"}, "unknown option --room"},
        {{"stray"}, "unexpected argument"},
    };
    for (const auto& [args, says] : bad) {
        SCOPED_TRACE(says);
        try {
            ParseOptions(args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
    // The exit codes are in the help text.
    for (const char* code : {"0 quit", "2 a bad command line", "3 a console", "4 a console wait",
                             "5 the deep link", "130 or 143"})
        EXPECT_NE(UsageText().find(code), std::string::npos) << code;
}

// ResolveServer reads the settings installed through Settings::Set, so the test puts in its own
// list first. Names are looked up there, while a full http or https address passes through
// unchanged.
TEST(AppOptions, ServerNamesComeFromTheSettingsList) {
    engine::Settings settings;
    settings.SetValue(engine::Settings::kDefaultServerUrl, "https://default.test/");
    settings.SetValue(engine::Settings::kLocalServerUrl, "https://localhost:7114");
    settings.SetValue(engine::Settings::kLanServerUrl, "");
    engine::Settings::Set(settings);
    EXPECT_EQ(ResolveServer("default"), "https://default.test/");
    EXPECT_EQ(ResolveServer("local"), "https://localhost:7114");
    EXPECT_EQ(ResolveServer("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
    EXPECT_THROW(ResolveServer("lan"), UsageError);  // no such entry in these settings
    // A host and port without a scheme is neither a listed name nor a web address, even though the
    // "local" entry points at the same host and port.
    EXPECT_THROW(ResolveServer("localhost:7114"), UsageError);
    EXPECT_THROW(ResolveServer("file:///etc/passwd"), UsageError);
    // The installed settings outlive this test, so defaults are put back for whatever runs next in
    // the process. A failed EXPECT does not leave the function, so this line is still reached.
    engine::Settings::Set(engine::Settings());
}

// The time is passed to Line as an argument, so windows of many seconds are tested without
// sleeping. An empty result means the line was held back.
TEST(ConsoleLog, HoldsBackRepeatsForAWhileAndCountsThem) {
    using namespace std::chrono;
    ConsoleLog log(seconds(5));
    const auto t0 = steady_clock::now();
    const auto info = engine::LogLevel::Info;
    EXPECT_EQ(log.Line(info, "fire size : 0.3", t0), "[Log] fire size : 0.3\n");
    EXPECT_EQ(log.Line(info, "fire size : 0.3", t0 + seconds(1)), "");
    EXPECT_EQ(log.Line(info, "fire size : 0.3", t0 + seconds(2)), "");
    // Another level is another line.
    EXPECT_EQ(log.Line(engine::LogLevel::Warning, "fire size : 0.3", t0 + seconds(2)),
              "[Warning] fire size : 0.3\n");
    // The 5 s window runs from the last printed line, not from the last repeat: 6 s have passed
    // since t0, though only 4 s since the repeat at t0 + 2. The two held lines are reported here.
    EXPECT_EQ(log.Line(info, "fire size : 0.3", t0 + seconds(6)),
              "[Log] fire size : 0.3 (2 more since its last line)\n");
    // Printed at 6 and again at 12, with nothing held between, so there is no count.
    EXPECT_EQ(log.Line(info, "fire size : 0.3", t0 + seconds(12)), "[Log] fire size : 0.3\n");
    // The console's lines always print.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log.Line(info, "console: sleep 1", t0), "[Log] console: sleep 1\n");
    // Many different lines do not make it forget one that is being held back.
    EXPECT_EQ(log.Line(info, "tick", t0 + seconds(20)), "[Log] tick\n");
    EXPECT_EQ(log.Line(info, "tick", t0 + seconds(21)), "");
    // The 2000 distinct lines would push "tick" out of a memory that simply dropped its oldest
    // entries. Its window ended at t0 + 25, yet the one repeat held at t0 + 21 must still be
    // counted at t0 + 31.
    for (int i = 0; i < 2000; ++i) log.Line(info, "line " + std::to_string(i), t0 + seconds(30));
    EXPECT_EQ(log.Line(info, "tick", t0 + seconds(31)),
              "[Log] tick (1 more since its last line)\n");
}

}  // namespace

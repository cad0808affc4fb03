#pragma once
// The console's command language: one command a line, words separated by blanks, a word in
// double quotes may hold blanks (\" and \\ inside), '#' starts a comment line. Element names are
// the screens' own ("StartButton", "NameField"); a tap also finds a button by its caption.
//
//   tap NAME                      tap the element (a button, a field, a list)
//   type NAME TEXT                put TEXT into the field in place of what it holds, then Enter
//   fill NAME TEXT                the same without the Enter
//   choose NAME ENTRY             pick the entry of a dropdown list: its text, or its position
//                                 counted from 1
//   slider NAME VALUE             press the slider where it takes VALUE
//   ground X Y Z                  tap what the camera shows at that world point (the ground, a
//                                 chair, a log, the bonfire)
//   look X Y Z                    drag the view until it looks at that world point
//   wait screen NAME [SECONDS]    until the screen ("TopUI", "MainUI", "PlayUI", "MenuUI") shows
//   wait text TEXT [SECONDS]      until a displayed label, button, field or entry shows TEXT
//   wait enabled NAME [SECONDS]   until the element shows and takes taps
//   wait log TEXT [SECONDS]       until a log line holds TEXT; each wait looks after the line the
//                                 last one matched, so waits follow the log's order
//   sleep SECONDS                 let the app run
//   show                          print what the displayed screens show
//   quit                          quit the app, as closing it does
//
// Waits give up after 30 s unless told otherwise.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/MathUtil.h"

namespace hollowfen::app {

// A line that is not a command; the message says what is wrong.
class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Verb {
    Tap,
    Type,
    Fill,
    Choose,
    Slider,
    Ground,
    Look,
    WaitScreen,
    WaitText,
    WaitEnabled,
    WaitLog,
    Sleep,
    Show,
    Quit
};

struct Command {
    static constexpr double kDefaultWaitSeconds = 30.0;

    Verb verb = Verb::Show;
    std::string name;  // the element or screen
    std::string text;  // typed text, the entry, the text or log line waited for
    float value = 0.0f;
    engine::Vector3 point{0.0f};
    double seconds = kDefaultWaitSeconds;
    int line = 0;
    std::string source;  // the line as written, without surrounding blanks
};

// The words of a line; throws CommandError for an unclosed quote or a bad escape.
std::vector<std::string> SplitWords(const std::string& line);

// The command of a line, or none for a blank or comment line. Throws CommandError.
std::optional<Command> ParseCommand(const std::string& line, int lineNumber = 0);

// Every command of a script, checked before any runs; errors name the line. Throws CommandError.
std::vector<Command> ParseScript(const std::string& text);

}  // namespace hollowfen::app

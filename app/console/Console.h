#pragma once
// The console: runs the commands of a script file, or those typed on standard input, one after
// the other on the frame loop, against the displayed screens (ScreenDriver). Each command is
// logged as "console: <line>" before it runs; `show` prints to standard output.
//
// A command that fails (no such element, a wait that runs out) ends the console with its exit
// code and a "console: line N: ..." message on stderr; from a terminal the message is printed and
// the next command read instead. The end of the input ends the console with kOk, as `quit` does.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/console/Command.h"
#include "app/console/ScreenDriver.h"
#include "engine/Task.h"

namespace hollowfen::app {

// The app's exit codes; `hollowfen --help` and the README list them.
namespace exit_code {
constexpr int kOk = 0;          // quit (the screens, `quit`, the end of the commands)
constexpr int kUsage = 2;       // a bad command line, settings file or script file
constexpr int kFailed = 3;      // a console command could not be done
constexpr int kTimedOut = 4;    // a console wait ran out
constexpr int kNoDeepLink = 5;  // --deep-link: no app took the address
// Ended by SIGINT or SIGTERM: 128 + the signal's number (130, 143).
}  // namespace exit_code

// Every log line since the console began (the latest kMaxLines), for `wait log`.
class LogHistory {
  public:
    static constexpr std::size_t kMaxLines = 20000;
    LogHistory();
    ~LogHistory();
    LogHistory(const LogHistory&) = delete;
    LogHistory& operator=(const LogHistory&) = delete;

    // The number of the first line at or after `from` that holds `text`; the console's own
    // lines do not count.
    std::optional<std::uint64_t> Find(const std::string& text, std::uint64_t from) const;
    void Add(const std::string& line);

  private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::uint64_t first_ = 0;  // the number of lines_.front()
    int listener_ = 0;
};

class Console {
  public:
    explicit Console(ScreenDriver& driver);

    void SetScript(std::vector<Command> commands);
    // Commands from this descriptor (standard input), read without blocking the frame loop.
    // `interactive`: failures are reported and the console goes on.
    void SetInput(int fd, bool interactive);

    // Runs to the end of the commands, a `quit` or a failure; answers the exit code.
    engine::Task<int> Run();

  private:
    // The next command, or none at the end of the input. Throws CommandError for a bad line.
    engine::Task<std::optional<Command>> Next();
    engine::Task<void> Execute(Command command);
    // Frames until `done`; throws a timed-out failure naming `what` after `seconds`.
    engine::Task<void> WaitFor(std::function<bool()> done, double seconds, std::string what);
    bool ReadInput();  // false at the end of the input

    ScreenDriver& driver_;
    LogHistory log_;
    std::uint64_t logCursor_ = 0;
    std::vector<Command> script_;
    std::size_t next_ = 0;
    bool fromScript_ = true;
    int fd_ = -1;
    bool interactive_ = false;
    bool inputEnded_ = false;
    std::string buffer_;
    std::deque<std::string> lines_;
    int lineNumber_ = 0;
    bool quit_ = false;
};

}  // namespace hollowfen::app

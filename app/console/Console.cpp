/*
 * Runs console commands one after another against the app's screens, giving the app frames to run
 * in while a command waits. SetScript or SetInput chooses the source and has to come before Run,
 * which takes a command from Next, logs it, passes it to Execute and turns failures into exit
 * codes. LogHistory collects log lines through a listener, and log waits search them from a cursor
 * that moves past each match.
 */
#include "app/console/Console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "engine/DeviceServices.h"
#include "engine/Log.h"

namespace hollowfen::app {

namespace {

// Run logs a command before executing it, so "wait log ready" puts its own text in the log. Find
// skips lines with this prefix to keep such a wait from matching itself; whatever the console logs
// must start with it.
constexpr const char* kOwnPrefix = "console: ";
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// A wait that ran out.
class TimedOut : public CommandFailed {
  public:
    using CommandFailed::CommandFailed;
};

// Stream output drops trailing zeros, so messages say 30 s or 2.5 s where std::to_string would
// give 30.000000.
std::string Seconds(double s) {
    std::ostringstream out;
    out << s;
    return out.str();
}

}  // namespace

// ---- LogHistory

LogHistory::LogHistory() {
    listener_ =
        engine::Log::AddListener([this](engine::LogLevel, const std::string& text) { Add(text); });
}

// The listener holds this object's address, so it has to be removed before the object goes.
LogHistory::~LogHistory() { engine::Log::RemoveListener(listener_); }

void LogHistory::Add(const std::string& line) {
    // Guards lines_ and first_ together, since a line's number is worked out from both. Nothing
    // may be logged while it is held: the listener would come back to Add and lock the same mutex
    // again.
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    if (lines_.size() > kMaxLines) {
        lines_.pop_front();
        ++first_;
    }
}

std::optional<std::uint64_t> LogHistory::Find(const std::string& text, std::uint64_t from) const {
    std::lock_guard lock(mutex_);
    // A start older than the oldest kept line moves up to that line; a start past the newest gives
    // an empty loop and no result.
    for (std::uint64_t n = std::max(from, first_); n < first_ + lines_.size(); ++n) {
        const std::string& line = lines_[static_cast<std::size_t>(n - first_)];
        if (line.rfind(kOwnPrefix, 0) == 0) continue;
        if (line.find(text) != std::string::npos) return n;
    }
    return std::nullopt;
}

// ---- Console

Console::Console(ScreenDriver& driver) : driver_(driver) {}

void Console::SetScript(std::vector<Command> commands) {
    script_ = std::move(commands);
    next_ = 0;
    fromScript_ = true;
}

void Console::SetInput(int fd, bool interactive) {
    fd_ = fd;
    interactive_ = interactive;
    fromScript_ = false;
}

// Takes in whatever is waiting without blocking the frame, as poll has a zero timeout and read
// follows only when poll reports something. Returns true while more may come and false once the
// input has ended or failed.
bool Console::ReadInput() {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return true;
        char chunk[4096];
        ssize_t n = ::read(fd_, chunk, sizeof(chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // A last line without a newline still counts as a command.
            if (!buffer_.empty()) lines_.push_back(std::move(buffer_));
            buffer_.clear();
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        // A read can stop in the middle of a line. From "tap A\ntap B" the first command goes to
        // lines_, while "tap B" stays in buffer_ until its newline or the end of input arrives.
        for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
            lines_.push_back(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
        }
        // Tested after the complete lines are taken out, so it measures one unfinished line and
        // not a burst of short ones.
        if (buffer_.size() > kMaxLineBytes) {
            // Too long for a command: kept as a line that will not parse.
            lines_.push_back("(a line of more than " + std::to_string(kMaxLineBytes) + " bytes)");
            buffer_.clear();
        }
    }
}

engine::Task<std::optional<Command>> Console::Next() {
    if (fromScript_) {
        if (next_ >= script_.size()) co_return std::nullopt;
        co_return script_[next_++];
    }
    for (;;) {
        while (!lines_.empty()) {
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            // The line is removed and counted before it is parsed. When ParseCommand throws, Run
            // can report the right number, and its next call goes on with the following line.
            ++lineNumber_;
            std::optional<Command> command = ParseCommand(line, lineNumber_);
            if (command) co_return command;
        }
        // Tested after lines_ is emptied, so lines that arrived together with the end of input are
        // still run.
        if (inputEnded_) co_return std::nullopt;
        if (!ReadInput()) inputEnded_ = true;
        if (lines_.empty() && !inputEnded_) co_await engine::NextFrame();
    }
}

engine::Task<void> Console::WaitFor(std::function<bool()> done, double seconds, std::string what) {
    // Wall-clock bound: the frame clock may lag on a loaded machine.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    // The condition is tested before the deadline, so a wait of 0 s gets one check, and a
    // condition already true ends the wait without giving up a frame.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            throw TimedOut(what + " within " + Seconds(seconds) + " s");
        co_await engine::NextFrame();
    }
}

// The command is taken by value because this coroutine is suspended across frames and its lambdas
// refer to the copy it keeps.
engine::Task<void> Console::Execute(Command c) {
    // A command that acts on the screens starts after a whole frame, so that the layout it reads
    // follows the last switch of screens (a wait may end on the frame the switch happens).
    switch (c.verb) {
        case Verb::Tap:
        case Verb::Type:
        case Verb::Fill:
        case Verb::Choose:
        case Verb::Slider:
        case Verb::Ground:
        case Verb::Look:
        case Verb::Show: {
            engine::Task<void> settle = ScreenDriver::WholeFrame();
            co_await settle;
            break;
        }
        // The remaining verbs go straight on, so a wait makes its first check at once.
        default:
            break;
    }
    switch (c.verb) {
        case Verb::Tap: {
            engine::Task<void> t = driver_.Tap(c.name);
            co_await t;
            break;
        }
        case Verb::Type:
        case Verb::Fill: {
            // The last argument is true for type and false for fill, the one difference between
            // the two.
            engine::Task<void> t = driver_.Type(c.name, c.text, c.verb == Verb::Type);
            co_await t;
            break;
        }
        case Verb::Choose: {
            engine::Task<void> t = driver_.Choose(c.name, c.text);
            co_await t;
            break;
        }
        case Verb::Slider: {
            engine::Task<void> t = driver_.SetSlider(c.name, c.value);
            co_await t;
            break;
        }
        case Verb::Ground: {
            engine::Task<void> t = driver_.TapWorld(c.point);
            co_await t;
            break;
        }
        case Verb::Look: {
            engine::Task<void> t = driver_.Look(c.point);
            co_await t;
            break;
        }
        case Verb::WaitScreen: {
            engine::Task<void> t =
                WaitFor([this, name = c.name] { return driver_.ScreenDisplayed(name); }, c.seconds,
                        "the screen \"" + c.name + "\" did not show");
            co_await t;
            break;
        }
        case Verb::WaitText: {
            engine::Task<void> t =
                WaitFor([this, text = c.text] { return driver_.TextShown(text); }, c.seconds,
                        "no displayed element showed \"" + c.text + "\"");
            co_await t;
            break;
        }
        case Verb::WaitEnabled: {
            engine::Task<void> t = WaitFor([this, name = c.name] { return driver_.Tappable(name); },
                                           c.seconds, "\"" + c.name + "\" did not take taps");
            co_await t;
            break;
        }
        case Verb::WaitLog: {
            std::optional<std::uint64_t> found;
            engine::Task<void> t = WaitFor(
                [&] {
                    // Lines logged before the wait began count too, as long as they lie at or
                    // after the cursor.
                    found = log_.Find(c.text, logCursor_);
                    return found.has_value();
                },
                c.seconds, "no log line held \"" + c.text + "\"");
            co_await t;
            logCursor_ = *found + 1;
            break;
        }
        case Verb::Sleep: {
            const auto end = std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(c.seconds));
            while (std::chrono::steady_clock::now() < end) co_await engine::NextFrame();
            break;
        }
        case Verb::Show: {
            std::string text = driver_.Show();
            std::fputs(text.c_str(), stdout);
            // Standard output to a pipe is fully buffered, so without the flush a reader there
            // would not see the text yet.
            std::fflush(stdout);
            break;
        }
        case Verb::Quit:
            // Only sets the flag; Run returns once this command has finished.
            quit_ = true;
            break;
    }
}

engine::Task<int> Console::Run() {
    for (;;) {
        std::optional<Command> command;
        try {
            engine::Task<std::optional<Command>> next = Next();
            command = co_await next;
        } catch (const CommandError& e) {
            engine::Log::Error(std::string(kOwnPrefix) + "line " + std::to_string(lineNumber_) +
                               ": " + e.what());
            // Typed input goes on after a bad line, while other input stops at the first one.
            if (interactive_) continue;
            co_return exit_code::kUsage;
        }
        if (!command) co_return exit_code::kOk;
        // The number comes from the command because lineNumber_ counts only lines read from input
        // and does not move for a script.
        const int line = command->line;
        engine::Log::Info(std::string(kOwnPrefix) + command->source);
        int code = exit_code::kOk;
        std::string failure;
        // TimedOut derives from CommandFailed, so its handler has to come first; otherwise a
        // timeout would be reported as kFailed.
        try {
            engine::Task<void> run = Execute(*command);
            co_await run;
        } catch (const TimedOut& e) {
            code = exit_code::kTimedOut;
            failure = e.what();
        } catch (const CommandFailed& e) {
            code = exit_code::kFailed;
            failure = e.what();
        }
        if (code != exit_code::kOk) {
            engine::Log::Error(std::string(kOwnPrefix) + "line " + std::to_string(line) + ": " +
                               failure);
            if (!interactive_) co_return code;
        }
        if (quit_) co_return exit_code::kOk;
    }
}

}  // namespace hollowfen::app

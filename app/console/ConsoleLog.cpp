/*
 * Prints the engine's log to stderr through a listener of its own for as long as the object lives.
 * Each message becomes a line, which is looked up under the mutex in a table of recent lines and
 * then printed or only counted.
 */
#include "app/console/ConsoleLog.h"

#include <cstdio>

namespace hollowfen::app {

namespace {

constexpr std::size_t kPruneAt = 512;

bool AlwaysPrinted(const std::string& message) { return message.rfind("console: ", 0) == 0; }

}  // namespace

ConsoleLog::ConsoleLog(std::chrono::milliseconds quiet) : quiet_(quiet) {
    // The engine's own output stops before the listener starts, and the destructor goes the other
    // way round, so no message is printed twice.
    engine::Log::SetStderrEnabled(false);
    listener_ = engine::Log::AddListener([this](engine::LogLevel level, const std::string& text) {
        std::string line = Line(level, text, std::chrono::steady_clock::now());
        if (line.empty()) return;
        std::fputs(line.c_str(), stderr);
    });
}

ConsoleLog::~ConsoleLog() {
    engine::Log::RemoveListener(listener_);
    engine::Log::SetStderrEnabled(true);
}

std::string ConsoleLog::Line(engine::LogLevel level, const std::string& message,
                             std::chrono::steady_clock::time_point now) {
    std::string line = std::string("[") + engine::LogLevelName(level) + "] " + message;
    if (!AlwaysPrinted(message)) {
        std::lock_guard lock(mutex_);
        // Lines with changing numbers in them are all different: forget the ones that have
        // nothing held back once their quiet time is over, so that the table stays small.
        if (recent_.size() > kPruneAt)
            std::erase_if(recent_, [&](const auto& entry) {
                return entry.second.held == 0 && now - entry.second.printed >= quiet_;
            });
        // The key is the line without its count. With a quiet time of 5 s, a line logged at 0, 1,
        // 2 and 6 s prints at 0 and at 6, there with "(2 more since its last line)".
        auto [it, first] = recent_.try_emplace(line, Recent{now, 0});
        if (!first) {
            if (now - it->second.printed < quiet_) {
                ++it->second.held;
                return "";
            }
            if (it->second.held > 0)
                line += " (" + std::to_string(it->second.held) + " more since its last line)";
            it->second = Recent{now, 0};
        }
    }
    return line + "\n";
}

}  // namespace hollowfen::app

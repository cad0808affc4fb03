#pragma once
// The app's log on stderr, one "[Level] text" line per message. Some lines come
// every frame (a name plate without a screen to draw on, the own location report coming back);
// a line already printed in the last few seconds is counted instead of printed again, and the
// count goes with its next printing. The console's lines always print.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "engine/Log.h"

namespace hollowfen::app {

class ConsoleLog {
  public:
    explicit ConsoleLog(std::chrono::milliseconds quiet = std::chrono::seconds(5));
    ~ConsoleLog();
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    // The line to print for a message, or "" when it is held back.
    std::string Line(engine::LogLevel level, const std::string& message,
                     std::chrono::steady_clock::time_point now);

  private:
    struct Recent {
        std::chrono::steady_clock::time_point printed;
        int held = 0;
    };
    std::chrono::milliseconds quiet_;
    std::mutex mutex_;
    std::map<std::string, Recent> recent_;
    int listener_ = 0;
};

}  // namespace hollowfen::app

#include "test_waits.h"

#include <chrono>
#include <thread>

namespace hollowfen::test {

bool RunFramesUntil(engine::FrameLoop& loop, const std::function<bool()>& done, double wallSeconds,
                    float frameSeconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        loop.RunFrame(frameSeconds);
        // Lets the peers and worker threads run while something is outstanding.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace hollowfen::test

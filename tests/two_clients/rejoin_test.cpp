// A player who leaves and joins again standing on the same spot is seen by the others at once:
// each connect starts without an acknowledged location report.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/MainThreadQueue.h"
#include "room_test_env.h"

namespace {

using namespace hollowfen::test;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;

// Polls on the wall clock without running frames, so that only what the frames already sent can
// arrive. The broadcasts reach the recorders through the main-thread queue, so that is drained.
bool WaitWithoutFrames(const std::function<bool()>& done, double seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        engine::MainThreadQueue::Main().Drain();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool PeerSawReportOf(const Peer& peer, const std::string& playerId) {
    for (const HubEvent& e : peer.Of("OnUpdateLocation"))
        if (e.location.PlayerId == playerId) return true;
    return false;
}

TEST(SessionRejoin, TheFirstReportAfterEachConnectGoesOutStandingStill) {
    RoomTestEnv env;
    std::unique_ptr<Peer> peer = env.JoinPeer("Camp", "Bob");

    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit == 0 ? "first visit" : "back on the same spot");
        engine::GameObject* avatar = env.Connect("Camp", "Ann");
        ASSERT_NE(avatar, nullptr);
        ASSERT_TRUE(Access::Connected());
        const std::string id = *Access::M().GetPlayerId();
        // Half a second of standing at the starting point, well inside the minute's keep-alive.
        env.RunFor(0.5);
        EXPECT_TRUE(WaitWithoutFrames([&] { return PeerSawReportOf(*peer, id); }))
            << "the peer never saw " << id;
        ASSERT_TRUE(env.RunUntil([] { return Access::LastLocation().has_value(); }));

        env.Leave();
        ASSERT_TRUE(WaitWithoutFrames([&] {
            for (const HubEvent& e : peer->Of("OnPlayerLeft"))
                if (e.playerId == id) return true;
            return false;
        }));
        // Leaving keeps the acknowledged report; only the next connect lets it go.
        EXPECT_TRUE(Access::LastLocation().has_value());
    }
}

}  // namespace

// Two clients, each in a process of its own (the room session is one per process), meet in room
// "Free" through the real room server and web server behind the nginx front at one address, over
// TLS with a CA made for the test. Each plays its visit and reads the other's doings off the
// "observe:" lines of its log: the avatar appearing, walking, sitting, carrying a log and
// stoking the fire, the head light and head turns, the chat line and the sky; then one leaves
// and disappears on the other.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "avatar_builder.h"
#include "engine/audio/AudioClip.h"
#include "web_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace hollowfen::test;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One headless client: its command line, its process and what it logged.
struct Client {
    std::string name;
    std::unique_ptr<WebChildProcess> process;
    std::vector<std::string> log;
    std::string id;
    std::string room;

    // The first line at or after `from` that contains `text`, or -1.
    int Find(const std::string& text, int from = 0) const {
        for (int i = std::max(from, 0); i < static_cast<int>(log.size()); ++i)
            if (log[i].find(text) != std::string::npos) return i;
        return -1;
    }
    // The script's and the observer's lines, for a failure's message.
    std::string Story() const {
        std::string out;
        for (const std::string& line : log)
            if (line.find("script:") != std::string::npos ||
                line.find("observe:") != std::string::npos || line.rfind("[Warning]", 0) == 0 ||
                line.rfind("[Error]", 0) == 0)
                out += "  " + line + "\n";
        return out;
    }
};

std::unique_ptr<WebChildProcess> StartClient(const fs::path& dir, const std::string& server,
                                             const fs::path& settings, const std::string& name,
                                             int seat, int linger) {
    fs::path data = dir / ("client-" + name);
    fs::create_directories(data);
    // Through env(1), so that each child has its own private data directory without this
    // process's environment changing.
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "HOLLOWFEN_DATA_DIR=" + data.string(),
                                     "HOLLOWFEN_SETTINGS=" + settings.string(),
                                     WebBinary("hollowfen-headless").string(),
                                     "--server",
                                     server,
                                     "--room",
                                     "Free",
                                     "--name",
                                     name,
                                     "--seat",
                                     std::to_string(seat),
                                     "--wait-for-peer",
                                     "120",
                                     "--linger",
                                     std::to_string(linger),
                                     "--audio-out",
                                     (data / "heard.wav").string()};
    return std::make_unique<WebChildProcess>(argv, dir / ("client-" + name));
}

TEST(TwoClients, MeetInOneRoomThroughTheFrontAndPartAgain) {
    WebTempDir dir;
    WebTestCa ca = MakeWebTestCa(dir.path());
    WebFrontUnderTest front(dir.path(), ca, /*withRoomServer=*/true);
    AvatarSpec avatar;
    avatar.name = "焚き火の旅人";
    WriteBytes(front.web().content() / "avatars" / "Avatar_Sample01.vrm", BuildAvatar(avatar));
    // The map the clients stream, as the map builder writes it.
    ASSERT_EQ(std::system((WebBinary("hollowfen-make-map").string() + " --content " +
                           front.web().content().string() + " >/dev/null")
                              .c_str()),
              0);
    const fs::path settings = dir.path() / "client-settings.json";
    WebWriteFile(settings, "{\"ca_bundle\": \"" + ca.caCert.string() + "\"}");

    // Ann leaves first; Bob stays long enough to see her go.
    std::vector<Client> clients(2);
    clients[0].name = "Ann";
    clients[1].name = "Bob";
    clients[0].process = StartClient(dir.path(), front.BaseUrl(), settings, "Ann", 1, 8);
    clients[1].process = StartClient(dir.path(), front.BaseUrl(), settings, "Bob", 2, 20);

    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while ((clients[0].process->Running() || clients[1].process->Running()) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const std::regex joined(R"(observe: joined room (\S+) as (\S+))");
    for (Client& c : clients) {
        int status = c.process->Stop();
        c.log = Lines(c.process->Stderr());
        EXPECT_EQ(status, 0) << c.name << " ended with " << status << ":\n" << c.Story();
        std::smatch m;
        for (const std::string& line : c.log)
            if (std::regex_search(line, m, joined)) {
                c.room = m[1];
                c.id = m[2];
            }
        ASSERT_FALSE(c.id.empty()) << c.name << " did not join:\n" << c.Story();
    }
    EXPECT_EQ(clients[0].room, clients[1].room);
    // Each wrote what it heard: the daytime loop, for as long as it ran.
    for (const Client& c : clients) {
        auto heard =
            engine::LoadAudioClip((dir.path() / ("client-" + c.name) / "heard.wav").string());
        EXPECT_GT(heard->length(), 5.0) << c.name;
        double sum = 0.0;
        for (float v : heard->samples) sum += double(v) * v;
        EXPECT_GT(sum, 0.0) << c.name;
    }
    ASSERT_NE(clients[0].id, clients[1].id);

    for (int i = 0; i < 2; ++i) {
        const Client& self = clients[i];
        const Client& other = clients[1 - i];
        SCOPED_TRACE(self.name + " watching " + other.name + ":\n" + self.Story());
        const std::string them = "observe: " + other.id + " ";
        const std::string theirLog = i == 0 ? "Firewood_2" : "Firewood_1";

        // The other's visit, in the order it played it.
        const int appeared = self.Find(them + "appeared \"" + other.name + "\"");
        ASSERT_GE(appeared, 0);
        int walked = self.Find(them + "action WALK", appeared);
        if (walked < 0) walked = self.Find(them + "action RUN", appeared);
        ASSERT_GE(walked, 0);
        const int sat = self.Find(them + "action SIT", walked);
        ASSERT_GE(sat, 0);
        const int held = self.Find(them + "holds " + theirLog, sat);
        ASSERT_GE(held, 0);
        const int stoked = self.Find(them + "action STOKE", held);
        ASSERT_GE(stoked, 0);
        EXPECT_GE(self.Find(them + "let go of " + theirLog, stoked), 0);
        EXPECT_GE(self.Find("observe: fire grew to", stoked), 0);
        EXPECT_GE(self.Find(them + "light warm", stoked), 0);
        EXPECT_GE(self.Find(them + "head yaw", appeared), 0);

        // What reached the session: the other's chat line with its sender, and its sky.
        EXPECT_GE(
            self.Find("observe: chat from " + other.id + ": こんばんは、" + other.name + "です"),
            0);
        EXPECT_GE(self.Find(i == 0 ? "★OnSkyState: Cloudy" : "★OnSkyState: Dusk"), 0);
    }

    // Ann left: gone from Bob's scene while Bob was still in the room.
    const int annLeft = clients[1].Find("observe: " + clients[0].id + " left");
    EXPECT_GE(annLeft, 0) << clients[1].Story();
    EXPECT_LT(annLeft, clients[1].Find("script: leaving")) << clients[1].Story();
    EXPECT_GE(clients[0].Find("script: left"), 0);
}

}  // namespace

/*
 * Runs a room server and its client in one process and steps both through a test. The constructor
 * points the session at the started server; Connect, JoinPeer, Call and Leave then start tasks and
 * run frames until these finish. Meanwhile the server's callback appends client frames to a list
 * under a mutex, from which SentBodies picks the requests of one method. The destructor takes
 * things down in a fixed order, with the frame loop still running at the end.
 */
#include "room_test_env.h"

#include <thread>

#include "app/scene/CampScene.h"
#include "avatar_builder.h"
#include "engine/EngineContext.h"
#include "engine/Input.h"
#include "engine/MainThreadQueue.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "engine/navigation/NavigationBuild.h"
#include "protocol/GrpcChannel.h"
#include "protocol/HubFrames.h"
#include "protocol/ProtocolStartup.h"
#include "protocol/StreamingHubClient.h"

namespace hollowfen::test {

using Access = TarnSystem::TarnAvatarsManagerTestAccess;
using TarnShared::Location::ILocationHub;
using TarnShared::Location::ILocationHubReceiver;

namespace {
// The static runs the protocol's initialisation once per process and before the default options
// are read. The constructor calls this for that effect alone, ahead of any hub traffic.
const MessagePack::MessagePackSerializerOptions& Options() {
    static const auto options = [] {
        TarnShared::Location::InitializeProtocol();
        return MessagePack::MessagePackSerializer::DefaultOptions();
    }();
    return *options;
}
}  // namespace

template <typename T>
T RoomTestEnv::Decode(const MessagePack::Bytes& body) {
    return MessagePack::MessagePackSerializer::Deserialize<T>(body, Options());
}
// The body of Decode is visible only in this source, so Sent<T> links just for the types
// instantiated here; a new argument type needs its own line.
template TarnShared::Location::Location RoomTestEnv::Decode(const MessagePack::Bytes&);
template TarnShared::Location::ItemLocation RoomTestEnv::Decode(const MessagePack::Bytes&);
template TarnShared::Location::FaceAngle RoomTestEnv::Decode(const MessagePack::Bytes&);
template float RoomTestEnv::Decode(const MessagePack::Bytes&);
template std::int32_t RoomTestEnv::Decode(const MessagePack::Bytes&);
template std::optional<std::string> RoomTestEnv::Decode(const MessagePack::Bytes&);

RoomTestEnv::RoomTestEnv(bool buildScene) {
    Options();
    engine::Log::SetStderrEnabled(false);
    ca_ = MakeWebTestCa(dir_.path(), "room");
    device_ = std::make_shared<engine::FakeDeviceServices>(dir_.path() / "data");
    engine::DeviceServices::Set(device_);
    engine::Settings settings;
    settings.SetValue(engine::Settings::kCaBundle, ca_.caCert.string());
    engine::Settings::Set(settings);

    RoomServer::RoomServerOptions options;
    options.tlsCertificatePem = WebReadFile(ca_.serverCert);
    options.tlsPrivateKeyPem = WebReadFile(ca_.serverKey);
    options.onClientFrame = [this](MessagePack::ByteSpan frame) {
        // The span does not own its bytes, so they are copied into the list; the lock pairs with
        // the one in SentBodies, which the test calls while the server may be receiving.
        std::lock_guard lock(framesMutex_);
        frames_.emplace_back(frame.begin(), frame.end());
    };
    server_ = std::make_unique<RoomServer::RoomServer>(std::move(options));
    server_->Start();

    // The reset goes before SetServerUrl, so that the address is set on the session the test will
    // use.
    Access::Reset();
    Access::M().SetServerUrl(server_->Url());
    if (buildScene) hollowfen::scene::BuildCampScene();
}

RoomTestEnv::~RoomTestEnv() {
    // The session and the peer hubs are let go while the server still runs. Clearing peerHubs_
    // drops only this object's references; a Peer the test still holds keeps its hub.
    Access::Reset();
    peerHubs_.clear();
    engine::EngineContext::Current().Reset();
    server_->Stop();
    // What the closed connections still post lands in this loop before it goes.
    loop_.RunFrames(3, kFrame);
    engine::Log::SetStderrEnabled(true);
}

void RoomTestEnv::PutAvatar(const std::string& id, bool thumbnail) {
    std::filesystem::create_directories(cache());
    WriteBytes(cache() / (id + ".vrm"), BuildAvatar());
    if (thumbnail) WriteBytes(cache() / (id + ".png"), SolidPng(8, 8, {10, 200, 30, 255}));
}

void RoomTestEnv::SettledFrame(TarnSystem::CountingHub& hub, float frame) {
    loop_.RunFrame(frame);
    // This limit is in wall time: virtual time stays at the one frame run above. When it expires
    // the method simply returns.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The session's own count too: a report sent before the hub was counted, and the newer one
    // that waits behind it, come back through here as well.
    while ((hub.inFlight > 0 || Access::ReportInFlight()) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        // The replies resume their reports here, between the frames, as broadcasts do.
        engine::MainThreadQueue::Main().Drain();
    }
}

void RoomTestEnv::RunFor(double seconds, float frame) {
    // Adding 0.5 rounds to the nearest count. One second divided by the float 1/60 gives about
    // 59.999997, which plain truncation would turn into 59 frames instead of 60.
    int frames = static_cast<int>(seconds / frame + 0.5);
    loop_.RunFrames(frames, frame);
}

engine::GameObject* RoomTestEnv::Connect(const std::string& room, const std::string& name) {
    PutAvatar(kAvatar);
    auto& session = Access::M();
    session.SetPlayerName(name);
    auto task = session.ConnectHubServer(room, kAvatar, name, scene::CampLayout::kStartPoint);
    return Await(task);
}

void RoomTestEnv::Leave() {
    auto& session = Access::M();
    auto leave = session.DisconnectServer();
    // The local player is removed once the leave has been started but before it is waited for, so
    // no frame is run here between the two calls.
    session.RemoveLocalPlayer();
    Await(leave);
}

std::unique_ptr<Peer> RoomTestEnv::JoinPeer(const std::string& room, const std::string& name) {
    // The peer is on the heap because the connection is given the receiver's address, which stays
    // the same when the unique_ptr is returned.
    auto peer = std::make_unique<Peer>();
    auto channel = StreamingHub::GrpcChannel::ForAddress(server_->Url());
    auto connect =
        StreamingHub::StreamingHubClient::ConnectAsync<ILocationHub, ILocationHubReceiver>(
            *channel, &peer->receiver);
    peer->hub = Await(connect);
    peerHubs_.push_back(peer->hub);
    auto join = peer->hub->JoinAsync(room, name, std::nullopt);
    auto result = Await(join);
    if (!result || !result->PlayerId || !result->RoomId)
        throw std::runtime_error("the peer could not join");
    peer->playerId = *result->PlayerId;
    peer->roomId = *result->RoomId;
    return peer;
}

void RoomTestEnv::Call(engine::Task<void> call) { Await(call); }

std::vector<MessagePack::Bytes> RoomTestEnv::SentBodies(std::int32_t methodId) const {
    std::vector<MessagePack::Bytes> out;
    std::lock_guard lock(framesMutex_);
    for (const auto& frame : frames_) {
        // Other kinds of frame are skipped before ReadRequest parses them. Bodies come out in the
        // order the server received them, as copies that stay usable after the lock is released.
        if (StreamingHub::ClassifyClientFrame(frame) != StreamingHub::ClientFrameKind::Request)
            continue;
        auto request = StreamingHub::ReadRequest(frame);
        if (request.methodId == methodId)
            out.emplace_back(request.body.begin(), request.body.end());
    }
    return out;
}

int RoomTestEnv::LogIndex(const std::string& line) const {
    auto entries = log_.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].message == line) return static_cast<int>(i);
    return -1;
}

}  // namespace hollowfen::test

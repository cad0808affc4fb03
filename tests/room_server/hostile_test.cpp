// The room server against hostile clients, through raw streams over loopback: floods of items,
// oversized and malformed texts, full rooms, streams that never read and too many streams.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Settings.h"
#include "hub_test_support.h"
#include "protocol/HubFrames.h"
#include "protocol/ProtocolStartup.h"
#include "protocol/Resolvers.h"
#include "servers/room_server/RoomServer.h"

namespace {

using namespace TarnShared::Location;
using hollowfen::test::IsReplyTo;
using hollowfen::test::RawHubStream;
using MessagePack::Bytes;
using MessagePack::MessagePackSerializer;
using RoomServer::RoomServerOptions;
using StreamingHub::MakeRequest;

// Runs a real RoomServer and sends it hand-built frames, so that its limits are tested from the
// client's side. A test calls Start, then Open for each stream, then Join or Call, which send a
// request under a fresh message id and wait for the reply to that id. StatusOf turns the reply
// into a number the tests can compare. Start has to come first, because Open takes the address
// from the running server. Effects that a reply does not confirm, such as a session ending, are
// polled for with WaitFor.
const MessagePack::MessagePackSerializerOptions& Options() {
    return hollowfen::test::HubTestOptions();
}

template <typename T>
Bytes Body(const T& value) {
    return hollowfen::test::HubBody(value);
}

// Polls every 10 ms on the test's thread while the server works on its own. The condition is
// tested before the deadline, so one that has just come true still counts as success.
bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The status code of an error reply, or -1 for a response.
int StatusOf(const Bytes& frame) {
    // Every frame that is not an error gives -1, broadcasts too, so callers pass in only frames
    // already matched as replies. No gRPC status code is negative, so -1 cannot be mistaken for
    // one.
    if (StreamingHub::ClassifyServerFrame(frame) != StreamingHub::ServerFrameKind::ErrorResponse)
        return -1;
    return StreamingHub::ReadErrorResponse(frame).statusCode;
}

// Locals of a test body are destroyed before the fixture's members, so the streams close while the
// server still exists.
class RoomServerHostileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Options();
        // Settings are global: putting the defaults back keeps one test's values out of the next.
        engine::Settings::Set(engine::Settings());
    }
    void Start(RoomServerOptions options = {}) {
        // Replaces whatever heartbeat value the test passed in; the other options are kept.
        options.heartbeatMs = 0;
        server_ = std::make_unique<RoomServer::RoomServer>(std::move(options));
        server_->Start();
    }
    std::unique_ptr<RawHubStream> Open() {
        // A channel per stream: each is a connection of its own, as a client's is.
        grpc::ChannelArguments args;
        // By default gRPC lets channels with the same target and arguments share a connection. A
        // stream that never reads could then hold up the others through the shared flow control.
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        auto stream = std::make_unique<RawHubStream>(grpc::CreateCustomChannel(
            server_->Address(), grpc::InsecureChannelCredentials(), args));
        // An ASSERT cannot be used in a function that returns a value, so a failure here is
        // recorded and the test goes on.
        EXPECT_TRUE(stream->Started());
        return stream;
    }
    // Sends a request and answers its reply's status (-1 for a response, -2 for none).
    int Call(RawHubStream& stream, std::int32_t methodId, const Bytes& body,
             Bytes* reply = nullptr) {
        // The counter belongs to the fixture, so an id is unique across all streams of a test, not
        // just within one.
        const std::int32_t id = ++messageId_;
        EXPECT_TRUE(stream.Write(MakeRequest(id, methodId, body)));
        // Broadcasts may arrive ahead of the reply, so it is picked by its id and not taken as the
        // next frame.
        auto frame = stream.ReadUntil([&](const Bytes& f) { return IsReplyTo(f, id); });
        if (!frame) return -2;
        if (reply) *reply = *frame;
        return StatusOf(*frame);
    }
    JoinResultPtr Join(RawHubStream& stream, const std::string& room) {
        Bytes reply;
        EXPECT_EQ(Call(stream, MethodIds::JoinAsync,
                       Body(StringStringStringTuple(room, std::string("p"), std::nullopt)), &reply),
                  -1);
        // The body is a view into the reply, which therefore has to stay alive until the record
        // has been read.
        return MessagePackSerializer::Deserialize<JoinResultPtr>(
            StreamingHub::ReadResponse(reply).body, Options());
    }
    static ItemLocation Item(const std::string& name) {
        ItemLocation item;
        item.Name = name;
        return item;
    }

    std::unique_ptr<RoomServer::RoomServer> server_;
    std::int32_t messageId_ = 0;
};

constexpr int kInvalid = static_cast<int>(grpc::StatusCode::INVALID_ARGUMENT);
constexpr int kExhausted = static_cast<int>(grpc::StatusCode::RESOURCE_EXHAUSTED);

TEST_F(RoomServerHostileTest, AnItemFloodIsBoundedAndANewcomerStillJoins) {
    Start();
    const RoomServer::RoomLimits limits;
    auto flooder = Open();
    Join(*flooder, "Flood");
    // Eight digits and this padding make a name of exactly the longest permitted size, so the
    // flood is as large as valid items can make it.
    const std::string padding(limits.maxItemNameBytes - 8, 'n');
    // Sent in a batch, read afterwards.
    const int sent = static_cast<int>(limits.maxItemsPerRoom) + 40;
    // The join has already used an id, so the flood's ids start at the next one and run without
    // gaps up to messageId_.
    const std::int32_t first = messageId_ + 1;
    for (int i = 0; i < sent; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%08d", i);
        ASSERT_TRUE(flooder->Write(
            MakeRequest(++messageId_, MethodIds::ItemLocationAsync, Body(Item(name + padding)))));
    }
    int kept = 0, refused = 0;
    for (std::int32_t id = first; id <= messageId_; ++id) {
        auto frame = flooder->ReadUntil([&](const Bytes& f) { return IsReplyTo(f, id); });
        ASSERT_TRUE(frame.has_value());
        const int status = StatusOf(*frame);
        // A reply with any other status is counted in neither number, so the two exact totals
        // below also rule out unexpected errors.
        if (status == -1) ++kept;
        if (status == kExhausted) ++refused;
    }
    EXPECT_EQ(kept, static_cast<int>(limits.maxItemsPerRoom));
    EXPECT_EQ(refused, 40);
    // A kept item still moves; a name past the bound is refused.
    EXPECT_EQ(Call(*flooder, MethodIds::ItemLocationAsync, Body(Item("00000000" + padding))), -1);
    // Nine digits make the name one byte too long. The room is full and the name is new, yet the
    // answer is kInvalid and not kExhausted, so the length is judged before the count.
    EXPECT_EQ(Call(*flooder, MethodIds::ItemLocationAsync, Body(Item(padding + "123456789"))),
              kInvalid);

    auto newcomer = Open();
    const JoinResultPtr joined = Join(*newcomer, "Flood");
    ASSERT_NE(joined, nullptr);
    // The exact size shows that refused items left nothing behind and that moving a kept item did
    // not add a second entry.
    EXPECT_EQ(joined->ExistingItems->size(), limits.maxItemsPerRoom);
}

TEST_F(RoomServerHostileTest, OversizedAndMalformedTextsAreRefusedAndNeverRelayed) {
    Start();
    const RoomServer::RoomLimits limits;
    auto stream = Open();
    auto join = [](std::string room, std::string name, std::optional<std::string> login) {
        return Body(StringStringStringTuple(std::move(room), std::move(name), std::move(login)));
    };
    struct Case {
        const char* what;
        std::int32_t method;
        Bytes body;
    };
    // Each record breaks one rule only, so a refusal can be traced to that field. In badName, C3
    // announces a continuation byte, but 28 is a plain parenthesis.
    Location longName, badName, longAvatar;
    longName.Name = std::string(limits.maxPlayerNameBytes + 1, 'a');
    badName.Name = std::string("Ann\xC3\x28");
    longAvatar.Avatar = std::string(limits.maxHandleBytes + 1, 'v');
    // The malformed texts fail in different ways: FF never occurs in UTF-8, ED A0 80 would encode
    // the surrogate U+D800, and C0 AF is a two-byte form of the slash, which needs only one.
    const Case refused[] = {
        {"a long room name", MethodIds::JoinAsync,
         join(std::string(limits.maxRoomNameBytes + 1, 'r'), "p", std::nullopt)},
        {"a room name that is not UTF-8", MethodIds::JoinAsync, join("R\xFF", "p", std::nullopt)},
        {"a long player name", MethodIds::JoinAsync,
         join("R", std::string(limits.maxPlayerNameBytes + 1, 'p'), std::nullopt)},
        {"a surrogate in the player name", MethodIds::JoinAsync,
         join("R", "\xED\xA0\x80", std::nullopt)},
        {"an overlong form", MethodIds::JoinAsync, join("R", "\xC0\xAF", std::nullopt)},
        {"a long login id", MethodIds::JoinAsync,
         join("R", "p", std::string(limits.maxHandleBytes + 1, 'l'))},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call(*stream, c.method, c.body), kInvalid);
    }
    // A refused join must not leave an empty room behind.
    EXPECT_EQ(server_->RoomCount(), 0u);

    // The same stream joins after six refusals, so a refused request does not end the stream.
    Join(*stream, "R");
    // Two more malformed forms appear here: E3 81 is a three-byte character cut short, and 80 is a
    // continuation byte with no lead byte.
    const Case refusedInRoom[] = {
        {"a long chat line", MethodIds::SendMessageAsync,
         Body(std::optional<std::string>(std::string(limits.maxChatBytes + 1, 'c')))},
        {"a chat line that is not UTF-8", MethodIds::SendMessageAsync,
         Body(std::optional<std::string>("hi \xE3\x81"))},
        {"a long name in a report", MethodIds::UpdateLocationAsync, Body(longName)},
        {"a name that is not UTF-8 in a report", MethodIds::UpdateLocationAsync, Body(badName)},
        {"a long avatar in a report", MethodIds::UpdateLocationAsync, Body(longAvatar)},
        {"an item name that is not UTF-8", MethodIds::ItemLocationAsync, Body(Item("log\x80"))},
    };
    for (const Case& c : refusedInRoom) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call(*stream, c.method, c.body), kInvalid);
    }
    // Nothing of those was relayed: the first broadcast after them is the good line.
    const std::string good = "こんにちは " + std::string(limits.maxChatBytes - 16, 'x');
    // Written directly because the broadcast is wanted here, not the reply that Call would wait
    // for. The sender is the room's only member and gets its own line back.
    ASSERT_TRUE(stream->Write(MakeRequest(++messageId_, MethodIds::SendMessageAsync,
                                          Body(std::optional<std::string>(good)))));
    auto broadcast = stream->ReadUntil([](const Bytes& f) {
        return StreamingHub::ClassifyServerFrame(f) == StreamingHub::ServerFrameKind::Broadcast;
    });
    ASSERT_TRUE(broadcast.has_value());
    const auto relayed = StreamingHub::ReadBroadcast(*broadcast);
    EXPECT_EQ(relayed.methodId, MethodIds::OnRecieveMessage);
    const auto line =
        MessagePackSerializer::Deserialize<StringStringTuple>(relayed.body, Options());
    EXPECT_EQ(std::get<1>(line.items), good);
}

TEST_F(RoomServerHostileTest, AFullRoomRefusesTheNextJoinAndItsJoinReplyFitsTheClientLimit) {
    // At the full count of members and items, every text at its longest, the join reply stays
    // under the client's 4 MiB message limit.
    const RoomServer::RoomLimits limits;
    auto full = std::make_shared<JoinResult>();
    Location member;
    member.PlayerId = std::string(40, 'i');
    member.Name = std::string(limits.maxPlayerNameBytes, 'n');
    member.Avatar = std::string(limits.maxHandleBytes, 'a');
    // A new JoinResult already holds empty lists, so they can be filled without being created
    // first.
    full->ExistingPlayers->assign(limits.maxMembersPerRoom, member);
    ItemLocation item = Item(std::string(limits.maxItemNameBytes, 'm'));
    item.PlayerId = member.PlayerId;
    full->ExistingItems->assign(limits.maxItemsPerRoom, item);
    // 1u << 20 is 1 MiB, a quarter of the client's limit, so raising a room limit fails here well
    // before real joins would.
    EXPECT_LT(Body(JoinResultPtr(full)).size(), 1u << 20);

    RoomServerOptions options;
    // Lowered so that three streams fill the room; the size check above used the default limits
    // and needed no server.
    options.limits.maxMembersPerRoom = 3;
    Start(options);
    std::vector<std::unique_ptr<RawHubStream>> members;
    for (int i = 0; i < 3; ++i) {
        members.push_back(Open());
        Join(*members.back(), "Small");
    }
    auto late = Open();
    EXPECT_EQ(
        Call(*late, MethodIds::JoinAsync,
             Body(StringStringStringTuple(std::string("Small"), std::string("p"), std::nullopt))),
        kExhausted);
    members.pop_back();  // one leaves: there is room again
    // The late stream counts as a session although its join was refused, so the count falls from
    // four to three. The server notices the departure in its own time, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return server_->SessionCount() == 3; }, 10));
    EXPECT_NE(Join(*late, "Small"), nullptr);
}

TEST_F(RoomServerHostileTest, StreamsThatNeverReadAreCutOffSlowestFirst) {
    RoomServerOptions options;
    // 6 MiB in total is far below the 64 MiB allowed to one client, so a single slow reader can
    // reach the total first.
    options.maxQueuedBytesTotal = 6u << 20;
    options.maxQueuedBytesPerClient = 64u << 20;  // only the total bound is at work here
    Start(options);
    auto sender = Open();
    Join(*sender, "Quiet");
    auto oldest = Open();  // never reads after its join
    Join(*oldest, "Quiet");
    const std::string line(16 * 1024, 'x');
    // The ASSERT leaves only this lambda, not the test. Call reads up to each reply, which keeps
    // the sender's own queue drained.
    auto send = [&](int lines) {
        for (int i = 0; i < lines; ++i)
            ASSERT_EQ(
                Call(*sender, MethodIds::SendMessageAsync, Body(std::optional<std::string>(line))),
                -1);
    };
    // 300 lines of 16 KiB are 4,915,200 bytes, still under the bound of 6,291,456, so the oldest
    // reader is not cut off before the others join.
    send(300);  // the oldest reader holds ~4.9 MB more than later ones
    std::vector<std::unique_ptr<RawHubStream>> later;
    for (int i = 0; i < 3; ++i) {
        later.push_back(Open());
        Join(*later.back(), "Quiet");
    }
    // Sender, oldest and three later streams: nobody may have been dropped yet, or the order of
    // the cut-offs would prove nothing.
    ASSERT_EQ(server_->SessionCount(), 5u);
    send(400);
    // The total passed its bound: the oldest non-reader went first, the reading sender stays.
    ASSERT_TRUE(WaitFor([&] { return server_->SessionCount() < 5; }, 30));
    // The cut-offs run on the server's own thread, one stream a pass: the total comes back under
    // its bound there, not by the time the last send returned.
    const std::size_t bound = options.maxQueuedBytesTotal + line.size() * 8;
    EXPECT_TRUE(WaitFor([&] { return server_->QueuedBytes() <= bound; }, 30))
        << server_->QueuedBytes() << " bytes still queued";
    // Frames delivered before the cut-off are still readable and have to be drained before the
    // final status is asked for.
    while (oldest->Read(std::chrono::seconds(5))) {
    }
    const grpc::Status ended = oldest->Finish();
    EXPECT_FALSE(ended.ok());
    // A deadline error would only mean that the wait ran out on an open stream, so it does not
    // count as a cut-off.
    EXPECT_NE(ended.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << "still open";
    EXPECT_EQ(Call(*sender, MethodIds::SendMessageAsync, Body(std::optional<std::string>("ok"))),
              -1);
}

TEST_F(RoomServerHostileTest, StreamsPastTheServersBoundAreRefused) {
    RoomServerOptions options;
    options.maxStreams = 3;
    Start(options);
    std::vector<std::unique_ptr<RawHubStream>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(Open());
        Join(*streams.back(), "R");
    }
    auto refused = Open();
    // The refused stream still opens in the client's eyes; the refusal shows only as an end
    // without any frame, followed by the status.
    EXPECT_FALSE(refused->Read(std::chrono::seconds(10)).has_value());
    EXPECT_EQ(refused->Finish().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    streams.pop_back();
    // A stream that ended makes room for the next.
    ASSERT_TRUE(WaitFor([&] { return server_->SessionCount() == 2; }, 10));
    auto next = Open();
    EXPECT_NE(Join(*next, "R"), nullptr);
}

}  // namespace

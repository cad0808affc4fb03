// Encode and decode of each record, and a hub round trip next to a raw gRPC echo of the same
// bytes. Goals (reported, never asserted): decoding a Location under 150 ns; the hub round trip
// within 1.3 times the raw echo.
#include <benchmark/benchmark.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <new>

#include "allocation_counter.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Settings.h"
#include "hub_test_support.h"
#include "protocol/HubFrames.h"
#include "protocol/LocationHubClient.h"
#include "protocol/ProtocolStartup.h"
#include "servers/room_server/RoomServer.h"

namespace {

using namespace TarnShared::Location;
using MessagePack::Bytes;
using MessagePack::MessagePackSerializer;

// Measures the encoding and decoding of sample records, and a hub call against a raw gRPC echo.
// Encode and Decode run one record through the serializer with the shared options, which are built
// here on first use. The round trips share one RoundTrips object, built when first needed, which
// holds both servers and both clients. All but the ratio benchmark also report allocations per
// iteration; that count covers the whole process, so work on server and gRPC threads is included.
const MessagePack::MessagePackSerializerOptions& Options() {
    static const auto options = [] {
        engine::Log::SetStderrEnabled(false);
        InitializeProtocol();
        return MessagePackSerializer::DefaultOptions();
    }();
    return *options;
}

// This record feeds the Location benchmarks, the three players of SampleJoin, the hub call and the
// echo frame. A longer string here shifts all of those results, so numbers from before and after
// such a change don't compare.
Location SampleLocation() {
    Location l;
    l.PlayerId = "3f9a1c2b7d4e8f01-17";
    l.PositionX = 12.5f;
    l.PositionY = 0.25f;
    l.PositionZ = -40.75f;
    l.RotationY = 271.5f;
    l.MoveSpeed = 1;
    l.Name = "Ann";
    l.Avatar = "Avatar_01";
    return l;
}

ItemLocation SampleItem() {
    ItemLocation i;
    i.PlayerId = "3f9a1c2b7d4e8f01-17";
    i.PositionX = 3;
    i.PositionZ = 4;
    i.Name = "Woods_1";
    i.State = 2;
    return i;
}

// Three players and one item make this the nested case: its cost includes the lists and four inner
// records.
JoinResultPtr SampleJoin() {
    auto j = std::make_shared<JoinResult>();
    for (int i = 0; i < 3; ++i) j->ExistingPlayers->push_back(SampleLocation());
    j->ExistingItems->push_back(SampleItem());
    j->PlayerId = "3f9a1c2b7d4e8f01-18";
    j->RoomId = "0c1d2e3f4a5b6c7d-2";
    return j;
}

// Call it after the timed loop, when iterations() is final, with a count taken just before the
// loop. For example, 3000 new allocations over 1000 iterations report 3.
void ReportAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(AllocationCount() - before) / static_cast<double>(state.iterations()));
}

template <typename T>
void Encode(benchmark::State& state, const T& value) {
    const auto& options = Options();
    Bytes out;
    // Reserved before the count starts, so the buffer's own growth stays out of allocs/op as long
    // as the record fits in 512 bytes.
    out.reserve(512);
    const std::uint64_t before = AllocationCount();
    for (auto _ : state) {
        // Each pass must start from an empty buffer, or the records would pile up and force it to
        // grow.
        out.clear();
        MessagePack::MessagePackWriter writer(out);
        MessagePackSerializer::Serialize(writer, value, options);
        benchmark::DoNotOptimize(out.data());
    }
    ReportAllocations(state, before);
}

// The bytes are encoded once, before the count and the clock start, so the loop covers decoding
// only. A goalNs of 0 means no goal, and then no goal_ns counter appears.
template <typename T>
void Decode(benchmark::State& state, const T& value, double goalNs = 0) {
    const auto& options = Options();
    const Bytes bytes = MessagePackSerializer::Serialize(value, options);
    const std::uint64_t before = AllocationCount();
    for (auto _ : state) {
        // The record is destroyed at the end of each pass, so the time includes freeing its
        // strings and lists.
        T decoded = MessagePackSerializer::Deserialize<T>(bytes, options);
        benchmark::DoNotOptimize(decoded);
    }
    ReportAllocations(state, before);
    if (goalNs > 0) state.counters["goal_ns"] = goalNs;
}

void BM_EncodeLocation(benchmark::State& s) { Encode(s, SampleLocation()); }
void BM_DecodeLocation(benchmark::State& s) { Decode(s, SampleLocation(), 150); }
void BM_EncodeFaceAngle(benchmark::State& s) {
    Encode(s, FaceAngle{"3f9a1c2b7d4e8f01-17", 30, -10});
}
void BM_DecodeFaceAngle(benchmark::State& s) {
    Decode(s, FaceAngle{"3f9a1c2b7d4e8f01-17", 30, -10});
}
void BM_EncodeItemLocation(benchmark::State& s) { Encode(s, SampleItem()); }
void BM_DecodeItemLocation(benchmark::State& s) { Decode(s, SampleItem()); }
void BM_EncodeJoinResult(benchmark::State& s) { Encode(s, SampleJoin()); }
void BM_DecodeJoinResult(benchmark::State& s) { Decode(s, SampleJoin()); }
BENCHMARK(BM_EncodeLocation);
BENCHMARK(BM_DecodeLocation);
BENCHMARK(BM_EncodeFaceAngle);
BENCHMARK(BM_DecodeFaceAngle);
BENCHMARK(BM_EncodeItemLocation);
BENCHMARK(BM_DecodeItemLocation);
BENCHMARK(BM_EncodeJoinResult);
BENCHMARK(BM_DecodeJoinResult);

// --- round trips ---------------------------------------------------------------------------------

// A raw echo: every message comes straight back.
class EchoService final : public grpc::CallbackGenericService {
  public:
    // The method name is not looked at, so any path a client calls gets an echo.
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
        // Reads and writes take turns on one buffer: a read is started only after the last write
        // has completed, so the two never use it at once. The reactor owns itself, from the new in
        // CreateReactor to the delete in OnDone, which gRPC calls last.
        class Echo final : public grpc::ServerGenericBidiReactor {
          public:
            Echo() { StartRead(&buffer_); }
            void OnReadDone(bool ok) override {
                if (!ok) {
                    Finish(grpc::Status::OK);
                    return;
                }
                StartWrite(&buffer_);
            }
            void OnWriteDone(bool ok) override {
                if (!ok) {
                    Finish(grpc::Status::OK);
                    return;
                }
                StartRead(&buffer_);
            }
            void OnDone() override { delete this; }

          private:
            grpc::ByteBuffer buffer_;
        };
        return new Echo();
    }
};

// The client side of the echo: one write, then wait for the message to come back.
class EchoClient final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
  public:
    EchoClient(grpc::GenericStub& stub, const Bytes& frame) {
        // This slice constructor copies the bytes, so the caller's frame need not outlive the
        // call.
        grpc::Slice slice(frame.data(), frame.size());
        out_ = grpc::ByteBuffer(&slice, 1);
        stub.PrepareBidiStreamingCall(&context_, "/Echo/Connect", grpc::StubOptions(), this);
        StartCall();
    }
    // Both the read and the write must have completed before the next trip starts its own.
    void RoundTrip() {
        // Both flags must be cleared before the operations start; cleared later, they could wipe
        // out a completion that had already come in, and the loop below would never end.
        back_.store(false, std::memory_order_relaxed);
        written_.store(false, std::memory_order_relaxed);
        StartRead(&in_);
        StartWrite(&out_);
        // Spins instead of sleeping, so that the time to wake a thread is not added to the trip.
        // The hub side polls in a loop as well. The acquire loads pair with the release stores in
        // the callbacks.
        while (!back_.load(std::memory_order_acquire) ||
               !written_.load(std::memory_order_acquire)) {
        }
    }
    void Close() {
        StartWritesDone();
        std::unique_lock lock(mutex_);
        doneChanged_.wait(lock, [&] { return done_; });
    }
    void OnReadDone(bool) override { back_.store(true, std::memory_order_release); }
    void OnWriteDone(bool) override { written_.store(true, std::memory_order_release); }
    void OnDone(const grpc::Status&) override {
        std::lock_guard lock(mutex_);
        done_ = true;
        doneChanged_.notify_all();
    }

  private:
    grpc::ClientContext context_;
    grpc::ByteBuffer out_, in_;
    std::atomic<bool> back_{false};
    std::atomic<bool> written_{false};
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
};

class NullReceiver final : public hollowfen::test::NullHubReceiver {};

// Everything lives for the process; both peers on loopback, plaintext, in this process.
struct RoundTrips {
    RoundTrips() {
        // Sets up the protocol before the server and the client below make use of it.
        Options();
        RoomServer::RoomServerOptions options;
        options.heartbeatMs = 0;
        room = std::make_unique<RoomServer::RoomServer>(options);
        room->Start();
        auto channel = StreamingHub::GrpcChannel::ForAddress(room->Url(), engine::Settings());
        auto connect =
            StreamingHub::StreamingHubClient::ConnectAsync<ILocationHub, ILocationHubReceiver>(
                *channel, &receiver);
        // Await drains the main thread queue on this thread until the task completes. No engine
        // loop runs here to do that, so work queued there during the wait would otherwise not run.
        hub = Await(connect);
        auto join = hub->JoinAsync(std::string("Bench"), std::string("Ann"), std::nullopt);
        Await(join);

        grpc::ServerBuilder builder;
        // Port 0 lets the system pick a free port. BuildAndStart writes it to echoPort, so the
        // channel can only be made after that.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &echoPort);
        builder.RegisterCallbackGenericService(&echoService);
        echoServer = builder.BuildAndStart();
        echoChannel = grpc::CreateChannel("127.0.0.1:" + std::to_string(echoPort),
                                          grpc::InsecureChannelCredentials());
        echoStub = std::make_unique<grpc::GenericStub>(echoChannel);
        // The same bytes as the hub's request frame.
        frame = StreamingHub::MakeRequest(7, MethodIds::UpdateLocationAsync, SampleLocation(),
                                          Options());
        // Opens the one stream that every echo trip uses, so the trips don't pay for starting a
        // call.
        echo = std::make_unique<EchoClient>(*echoStub, frame);
    }

    template <typename T>
    static T Await(engine::Task<T>& task) {
        while (!task.IsCompleted()) engine::MainThreadQueue::Main().Drain();
        return task.GetResult();
    }
    static void Await(engine::Task<void>& task) {
        while (!task.IsCompleted()) engine::MainThreadQueue::Main().Drain();
        task.GetResult();
    }

    void HubTrip() {
        auto call = hub->UpdateLocationAsync(SampleLocation());
        Await(call);
    }
    void EchoTrip() { echo->RoundTrip(); }

    // Handed to the hub connection by address, so it must not move or die while the hub is in use.
    NullReceiver receiver;
    std::unique_ptr<RoomServer::RoomServer> room;
    std::shared_ptr<ILocationHub> hub;
    // gRPC keeps only a pointer to a registered service, so this must outlive echoServer.
    EchoService echoService;
    int echoPort = 0;
    std::unique_ptr<grpc::Server> echoServer;
    std::shared_ptr<grpc::Channel> echoChannel;
    std::unique_ptr<grpc::GenericStub> echoStub;
    Bytes frame;
    std::unique_ptr<EchoClient> echo;
};

// Built on the first call and then shared, so a run of only the encode and decode benchmarks
// starts no server. Callers fetch it before their timed loop, which keeps the set-up out of the
// results.
RoundTrips& Trips() {
    static auto* trips = new RoundTrips();  // lives for the process: servers keep running
    return *trips;
}

void BM_HubUpdateLocationRoundTrip(benchmark::State& state) {
    auto& trips = Trips();
    for (int i = 0; i < 50; ++i) trips.HubTrip();  // warm up
    // Taken after the warm-up, so first-use allocations of those 50 trips are not counted.
    const std::uint64_t before = AllocationCount();
    for (auto _ : state) trips.HubTrip();
    ReportAllocations(state, before);
}

void BM_RawGrpcEchoRoundTrip(benchmark::State& state) {
    auto& trips = Trips();
    for (int i = 0; i < 50; ++i) trips.EchoTrip();
    const std::uint64_t before = AllocationCount();
    for (auto _ : state) trips.EchoTrip();
    ReportAllocations(state, before);
}

// Both, interleaved in one run, so that the ratio compares like with like.
void BM_HubToEchoRatio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    auto& trips = Trips();
    Clock::duration hub{}, echo{};
    std::int64_t count = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        trips.HubTrip();
        // One reading ends the hub trip and starts the echo trip.
        auto t1 = Clock::now();
        trips.EchoTrip();
        auto t2 = Clock::now();
        hub += t1 - t0;
        echo += t2 - t1;
        ++count;
    }
    // Without an iteration the averages below would divide by zero.
    if (count == 0) return;
    // The ratio compares total times, not the mean of the ratios of single trips. With 20
    // iterations, 2600 us of hub time and 2000 us of echo time give 130 us, 100 us and a ratio of
    // 1.3.
    const double hubUs = std::chrono::duration<double, std::micro>(hub).count() / count;
    const double echoUs = std::chrono::duration<double, std::micro>(echo).count() / count;
    state.counters["hub_us"] = hubUs;
    state.counters["echo_us"] = echoUs;
    state.counters["ratio"] = hubUs / echoUs;
    state.counters["goal_ratio"] = 1.3;
}

BENCHMARK(BM_HubUpdateLocationRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawGrpcEchoRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HubToEchoRatio)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

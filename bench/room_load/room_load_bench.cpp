// The room server under load, against a relay of raw bytes on the completion-queue API in the
// same run: N clients over R rooms, each reporting its location 10 times a second. Latency is
// from the send time carried in the report (its Name) to each delivery; server CPU is read from
// /proc for the server process alone, per delivered message.
//
// The brief run (scripts/test) takes the two small sizes for a second each. The full table:
//   HOLLOWFEN_LOAD_FULL=1 HOLLOWFEN_LOAD_SECONDS=10 build/bin/bench_room_load
#include <benchmark/benchmark.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/HubFrames.h"
#include "protocol/ILocationHub.h"
#include "protocol/ProtocolStartup.h"
#include "protocol/Resolvers.h"
#include "web_process.h"

namespace {

using namespace TarnShared::Location;
using Clock = std::chrono::steady_clock;
using MessagePack::Bytes;
using MessagePack::MessagePackSerializer;

const MessagePack::MessagePackSerializerOptions& Options() {
    static const auto options = [] {
        InitializeProtocol();
        return MessagePackSerializer::DefaultOptions();
    }();
    return *options;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One client's stream: a join (room server only), then reports on the ticker's call; every
// report that comes back is timed.
class LoadClient {
  public:
    enum Op { kStart, kRead, kWrite, kFinish };

    LoadClient(grpc::GenericStub& stub, grpc::CompletionQueue* queue, const std::string& room,
               bool join, int index)
        : queue_(queue), join_(join) {
        for (int i = 0; i < 4; ++i) tags_[i] = {this, static_cast<Op>(i)};
        context_.AddMetadata("bench-room", room);
        call_ = stub.PrepareCall(&context_, "/ILocationHub/Connect", queue);
        call_->StartCall(&tags_[kStart]);
        if (join)
            Send(StreamingHub::MakeRequest(
                ++messageId_, MethodIds::JoinAsync,
                MessagePackSerializer::Serialize(
                    StringStringStringTuple(room, "c" + std::to_string(index), std::nullopt),
                    Options())));
    }

    static void OnEvent(void* tag, bool ok) {
        auto* t = static_cast<Tag*>(tag);
        t->client->Handle(t->op, ok);
    }

    void SendReport() {
        Location report;
        report.PositionX = 1;
        report.MoveSpeed = 1;
        report.Name = std::to_string(NowNs());
        Send(StreamingHub::MakeRequest(++messageId_, MethodIds::UpdateLocationAsync,
                                       MessagePackSerializer::Serialize(report, Options())));
        ++sent;
    }

    void Cancel() { context_.TryCancel(); }

    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<bool> joined{false};
    std::vector<std::uint32_t> latenciesUs;  // written on the client's queue thread only
    std::atomic<int> pendingOps{0};

  private:
    struct Tag {
        LoadClient* client;
        Op op;
    };

    void Send(Bytes frame) {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        grpc::Slice slice(frame.data(), frame.size());
        grpc::ByteBuffer buffer(&slice, 1);
        if (writing_ || !started_) {
            waiting_.push_back(std::move(buffer));
            return;
        }
        StartWrite(std::move(buffer));
    }
    void StartWrite(grpc::ByteBuffer buffer) {
        writing_ = true;
        current_ = std::move(buffer);
        ++pendingOps;
        call_->Write(current_, &tags_[kWrite]);
    }

    void Handle(Op op, bool ok) {
        switch (op) {
            case kStart: {
                std::lock_guard lock(mutex_);
                started_ = ok;
                if (!ok) {
                    ended_ = true;
                    break;
                }
                if (!join_) joined = true;  // the relay has no join
                ++pendingOps;
                call_->Read(&readBuffer_, &tags_[kRead]);
                if (!waiting_.empty()) {
                    auto next = std::move(waiting_.front());
                    waiting_.pop_front();
                    StartWrite(std::move(next));
                }
                break;
            }
            case kRead:
                if (!ok) {
                    std::lock_guard lock(mutex_);
                    ended_ = true;
                    break;
                }
                OnMessage();
                readBuffer_.Clear();
                ++pendingOps;
                call_->Read(&readBuffer_, &tags_[kRead]);
                break;
            case kWrite: {
                std::lock_guard lock(mutex_);
                writing_ = false;
                if (ok && !waiting_.empty() && !ended_) {
                    auto next = std::move(waiting_.front());
                    waiting_.pop_front();
                    StartWrite(std::move(next));
                }
                break;
            }
            case kFinish:
                break;
        }
        --pendingOps;
    }

    void OnMessage() {
        std::vector<grpc::Slice> slices;
        Bytes frame;
        if (!readBuffer_.Dump(&slices).ok()) return;
        for (const auto& s : slices) frame.insert(frame.end(), s.begin(), s.end());
        try {
            MessagePack::ByteSpan body;
            switch (StreamingHub::ClassifyServerFrame(frame)) {
                case StreamingHub::ServerFrameKind::Broadcast: {
                    const auto broadcast = StreamingHub::ReadBroadcast(frame);
                    if (broadcast.methodId != MethodIds::OnUpdateLocation) return;
                    body = broadcast.body;
                    break;
                }
                case StreamingHub::ServerFrameKind::Response: {
                    // The room server's answer (a join or nil), or the relay's copy of a request.
                    const auto response = StreamingHub::ReadResponse(frame);
                    if (response.methodId == MethodIds::JoinAsync) joined = true;
                    if (response.methodId != MethodIds::UpdateLocationAsync) return;
                    body = response.body;
                    // The room server's nil answer: skipped without a throw (unwinding takes a
                    // process-wide lock and would time the generator, not the server).
                    if (body.size() == 1 && body[0] == 0xC0) return;
                    break;
                }
                default:
                    return;
            }
            const auto report = MessagePackSerializer::Deserialize<Location>(body, Options());
            if (!report.Name) return;
            const std::int64_t sentAt = std::stoll(*report.Name);
            latenciesUs.push_back(static_cast<std::uint32_t>((NowNs() - sentAt) / 1000));
            ++delivered;
        } catch (const std::exception&) {
        }
    }

    grpc::CompletionQueue* queue_;
    grpc::ClientContext context_;
    std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
    Tag tags_[4];
    grpc::ByteBuffer readBuffer_;
    std::mutex mutex_;
    std::deque<grpc::ByteBuffer> waiting_;
    grpc::ByteBuffer current_;
    bool writing_ = false;
    bool started_ = false;
    bool ended_ = false;
    std::int32_t messageId_ = 0;
    bool join_;
};

struct LoadResult {
    double p50Ms = 0, p99Ms = 0, maxMs = 0;
    std::uint64_t sent = 0, delivered = 0, expected = 0;
    double cpuUsPerMessage = 0;
};

LoadResult RunLoad(int port, pid_t server, bool join, int clients, int rooms, double seconds) {
    constexpr int kThreads = 4;
    constexpr int kStreamsPerConnection = 10;  // under the room server's 16 per connection
    std::vector<std::unique_ptr<grpc::CompletionQueue>> queues;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        queues.push_back(std::make_unique<grpc::CompletionQueue>());
        threads.emplace_back([q = queues.back().get()] {
            void* tag;
            bool ok;
            while (q->Next(&tag, &ok)) LoadClient::OnEvent(tag, ok);
        });
    }
    std::vector<std::shared_ptr<grpc::Channel>> channels;
    std::vector<std::unique_ptr<grpc::GenericStub>> stubs;
    for (int i = 0; i < (clients + kStreamsPerConnection - 1) / kStreamsPerConnection; ++i) {
        grpc::ChannelArguments args;
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        channels.push_back(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                                     grpc::InsecureChannelCredentials(), args));
        stubs.push_back(std::make_unique<grpc::GenericStub>(channels.back()));
    }
    std::vector<std::unique_ptr<LoadClient>> all;
    for (int i = 0; i < clients; ++i)
        all.push_back(std::make_unique<LoadClient>(*stubs[i / kStreamsPerConnection],
                                                   queues[i % kThreads].get(),
                                                   "room-" + std::to_string(i % rooms), join, i));
    const auto joinDeadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < joinDeadline &&
           !std::all_of(all.begin(), all.end(), [](const auto& c) { return c->joined.load(); }))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Each client at 10 Hz, their sends spread over the 100 ms.
    const double cpuBefore = ProcessCpuSeconds(server);
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<Clock::time_point> next(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        next[i] = start + std::chrono::microseconds(100000 * i / all.size());
    while (Clock::now() < end) {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (now >= next[i]) {
                all[i]->SendReport();
                next[i] += std::chrono::milliseconds(100);
            }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    LoadResult result;
    const std::uint64_t roomSize = static_cast<std::uint64_t>(clients / rooms);
    for (const auto& c : all) result.sent += c->sent;
    result.expected = result.sent * roomSize;
    // Drained: every report delivered, or a few seconds without progress.
    std::uint64_t last = 0;
    auto lastChange = Clock::now();
    while (Clock::now() - lastChange < std::chrono::seconds(3)) {
        std::uint64_t delivered = 0;
        for (const auto& c : all) delivered += c->delivered;
        if (delivered >= result.expected) break;
        if (delivered != last) {
            last = delivered;
            lastChange = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double cpuAfter = ProcessCpuSeconds(server);
    for (const auto& c : all) c->Cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& q : queues) q->Shutdown();
    for (auto& t : threads) t.join();

    std::vector<std::uint32_t> latencies;
    for (const auto& c : all) {
        result.delivered += c->delivered;
        latencies.insert(latencies.end(), c->latenciesUs.begin(), c->latenciesUs.end());
    }
    all.clear();
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        auto at = [&](double q) {
            return latencies[std::min(latencies.size() - 1,
                                      static_cast<std::size_t>(q * latencies.size()))] /
                   1000.0;
        };
        result.p50Ms = at(0.5);
        result.p99Ms = at(0.99);
        result.maxMs = latencies.back() / 1000.0;
    }
    if (result.delivered)
        result.cpuUsPerMessage =
            (cpuAfter - cpuBefore) * 1e6 / static_cast<double>(result.delivered);
    return result;
}

std::filesystem::path BinDir() {
    const char* dir = std::getenv("HOLLOWFEN_BENCH_BIN_DIR");
    return dir ? dir : HOLLOWFEN_BIN_DIR;
}

double LoadSeconds() {
    const char* text = std::getenv("HOLLOWFEN_LOAD_SECONDS");
    return text ? std::max(0.5, std::atof(text)) : 1.0;
}

void BM_RoomServerVersusRawRelay(benchmark::State& state) {
    Options();
    const int clients = static_cast<int>(state.range(0));
    const int rooms = static_cast<int>(state.range(1));
    hollowfen::test::WebTempDir dir;
    LoadResult relay, room;
    for (auto _ : state) {
        {
            hollowfen::test::WebChildProcess process(
                {(BinDir() / "bench-raw-relay").string(), "--listen", "127.0.0.1:0"},
                dir.path() / "relay");
            relay = RunLoad(process.WaitForListening(), process.pid(), false, clients, rooms,
                            LoadSeconds());
        }
        {
            hollowfen::test::WebChildProcess process(
                {(BinDir() / "hollowfen-room-server").string(), "--listen", "127.0.0.1:0",
                 "--heartbeat-ms", "0"},
                dir.path() / "room");
            room = RunLoad(process.WaitForListening(), process.pid(), true, clients, rooms,
                           LoadSeconds());
        }
    }
    state.counters["room_p50_ms"] = room.p50Ms;
    state.counters["room_p99_ms"] = room.p99Ms;
    state.counters["room_max_ms"] = room.maxMs;
    state.counters["room_dropped"] =
        static_cast<double>(room.expected - std::min(room.expected, room.delivered));
    state.counters["room_cpu_us_msg"] = room.cpuUsPerMessage;
    state.counters["raw_p99_ms"] = relay.p99Ms;
    state.counters["raw_dropped"] =
        static_cast<double>(relay.expected - std::min(relay.expected, relay.delivered));
    state.counters["raw_cpu_us_msg"] = relay.cpuUsPerMessage;
    state.counters["cpu_ratio"] =
        relay.cpuUsPerMessage > 0 ? room.cpuUsPerMessage / relay.cpuUsPerMessage : 0;
    state.counters["delivered_per_s"] = static_cast<double>(room.delivered) / LoadSeconds();
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({10, 1})->Args({100, 10});
    if (std::getenv("HOLLOWFEN_LOAD_FULL")) b->Args({500, 50})->Args({1000, 100});
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RoomServerVersusRawRelay)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();

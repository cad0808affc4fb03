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
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hub_load_client.h"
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

// What one client's stream saw: every report that comes back is timed from the send time it
// carries (its Name). Written on the client's queue thread only.
struct Deliveries {
    std::atomic<std::uint64_t> delivered{0};
    std::vector<std::uint32_t> latenciesUs;
};

void OnFrame(Deliveries& d, const Bytes& frame) {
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
        d.latenciesUs.push_back(static_cast<std::uint32_t>((NowNs() - sentAt) / 1000));
        ++d.delivered;
    } catch (const std::exception&) {
    }
}

Location TimedReport() {
    Location report;
    report.PositionX = 1;
    report.MoveSpeed = 1;
    report.Name = std::to_string(NowNs());
    return report;
}

struct LoadResult {
    double p50Ms = 0, p99Ms = 0, maxMs = 0;
    std::uint64_t sent = 0, delivered = 0, expected = 0;
    double cpuUsPerMessage = 0;
};

LoadResult RunLoad(int port, pid_t server, bool join, int clients, int rooms, double seconds) {
    hollowfen::test::HubLoadQueues queues(4);
    const auto channels =
        hollowfen::test::HubLoadChannels("127.0.0.1:" + std::to_string(port), clients);
    std::vector<std::unique_ptr<grpc::GenericStub>> stubs;
    for (const auto& channel : channels)
        stubs.push_back(std::make_unique<grpc::GenericStub>(channel));
    std::vector<Deliveries> deliveries(static_cast<std::size_t>(clients));
    auto onFrame = [&deliveries](int index, const Bytes& frame) {
        OnFrame(deliveries[static_cast<std::size_t>(index)], frame);
    };
    std::vector<std::unique_ptr<hollowfen::test::HubLoadClient>> all;
    for (int i = 0; i < clients; ++i) {
        const std::string room = "room-" + std::to_string(i % rooms);
        all.push_back(std::make_unique<hollowfen::test::HubLoadClient>(
            *stubs[static_cast<std::size_t>(i) / 10], queues.Queue(static_cast<std::size_t>(i)),
            room, join ? std::optional<std::string>("c" + std::to_string(i)) : std::nullopt, i,
            onFrame));
    }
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
                all[i]->SendReport(TimedReport());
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
        for (const auto& d : deliveries) delivered += d.delivered;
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
    queues.Shutdown();

    std::vector<std::uint32_t> latencies;
    for (const auto& d : deliveries) {
        result.delivered += d.delivered;
        latencies.insert(latencies.end(), d.latenciesUs.begin(), d.latenciesUs.end());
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

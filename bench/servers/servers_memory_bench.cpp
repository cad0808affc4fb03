// Peak memory of the servers under hostile clients, each server in a process of its own (its
// peak resident size read from /proc): one room member storing as many items as it can, forty
// room streams that never read, and four concurrent requests for a thousand overlapping ranges.
//
// Sizes are small for the brief run; by hand, for the figures:
//   HOLLOWFEN_FLOOD_MB=256 HOLLOWFEN_QUIET_LINES=2000 build/bin/bench_servers_memory
// and against other server binaries: HOLLOWFEN_BENCH_BIN_DIR=DIR.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub_test_support.h"
#include "protocol/HubFrames.h"
#include "protocol/ProtocolStartup.h"
#include "protocol/Resolvers.h"
#include "web_process.h"

namespace {

using namespace TarnShared::Location;
using hollowfen::test::IsReplyTo;
using hollowfen::test::RawHubStream;
using hollowfen::test::WebChildProcess;
using hollowfen::test::WebTempDir;
using MessagePack::Bytes;
using MessagePack::MessagePackSerializer;

const MessagePack::MessagePackSerializerOptions& Options() {
    return hollowfen::test::HubTestOptions();
}

template <typename T>
Bytes Body(const T& value) {
    return hollowfen::test::HubBody(value);
}

std::filesystem::path BinDir() {
    const char* dir = std::getenv("HOLLOWFEN_BENCH_BIN_DIR");
    return dir ? dir : HOLLOWFEN_BIN_DIR;
}

long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text ? std::max(1L, std::atol(text)) : fallback;
}

// The process's peak resident size in MiB.
double PeakMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::unique_ptr<RawHubStream> OpenStream(int port) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return std::make_unique<RawHubStream>(grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args));
}

// The number of items the join reply lists, or -1 when the join failed.
long Join(RawHubStream& stream, std::int32_t id, const std::string& room) {
    stream.Write(StreamingHub::MakeRequest(
        id, MethodIds::JoinAsync,
        Body(StringStringStringTuple(room, std::string("p"), std::nullopt))));
    auto reply = stream.ReadUntil([&](const Bytes& f) { return IsReplyTo(f, id); });
    if (!reply ||
        StreamingHub::ClassifyServerFrame(*reply) != StreamingHub::ServerFrameKind::Response)
        return -1;
    const auto result = MessagePackSerializer::Deserialize<JoinResultPtr>(
        StreamingHub::ReadResponse(*reply).body, Options());
    return result && result->ExistingItems ? static_cast<long>(result->ExistingItems->size()) : 0;
}

std::unique_ptr<WebChildProcess> StartRoomServer(const WebTempDir& dir, int& port) {
    auto process = std::make_unique<WebChildProcess>(
        std::vector<std::string>{(BinDir() / "hollowfen-room-server").string(), "--listen",
                                 "127.0.0.1:0", "--heartbeat-ms", "0"},
        dir.path() / "room");
    port = process->WaitForListening();
    return process;
}

void BM_RoomServerPeakMemoryItemFlood(benchmark::State& state) {
    Options();
    const long floodMiB = EnvNumber("HOLLOWFEN_FLOOD_MB", 16);
    WebTempDir dir;
    double peak = 0, before = 0;
    long newcomerItems = -1;
    for (auto _ : state) {
        int port = 0;
        auto server = StartRoomServer(dir, port);
        auto flooder = OpenStream(port);
        Join(*flooder, 1, "Flood");
        before = PeakMiB(server->pid());
        const std::string padding(4096 - 12, 'n');
        const long items = floodMiB * 256;
        std::int32_t id = 1;
        for (long i = 0; i < items; ++i) {
            ItemLocation item;
            item.Name = std::to_string(i) + padding;
            flooder->Write(
                StreamingHub::MakeRequest(++id, MethodIds::ItemLocationAsync, Body(item)));
        }
        flooder->ReadUntil([&](const Bytes& f) { return IsReplyTo(f, id); },
                           std::chrono::seconds(120));
        auto newcomer = OpenStream(port);
        newcomerItems = Join(*newcomer, 1, "Flood");
        peak = PeakMiB(server->pid());
    }
    state.counters["flood_MiB"] = static_cast<double>(floodMiB);
    state.counters["peak_MiB"] = peak;
    state.counters["idle_MiB"] = before;
    // -1: the newcomer could not join.
    state.counters["newcomer_items"] = static_cast<double>(newcomerItems);
}
BENCHMARK(BM_RoomServerPeakMemoryItemFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RoomServerPeakMemoryFortyNonReaders(benchmark::State& state) {
    Options();
    const long lines = EnvNumber("HOLLOWFEN_QUIET_LINES", 300);
    WebTempDir dir;
    double peak = 0, before = 0;
    for (auto _ : state) {
        int port = 0;
        auto server = StartRoomServer(dir, port);
        auto sender = OpenStream(port);
        Join(*sender, 1, "Quiet");
        std::vector<std::unique_ptr<RawHubStream>> quiet;
        for (int i = 0; i < 40; ++i) {
            quiet.push_back(OpenStream(port));
            Join(*quiet.back(), 1, "Quiet");  // and never read again
        }
        before = PeakMiB(server->pid());
        const std::string line(16 * 1024, 'x');
        for (std::int32_t id = 2; id < lines + 2; ++id) {
            sender->Write(StreamingHub::MakeRequest(id, MethodIds::SendMessageAsync,
                                                    Body(std::optional<std::string>(line))));
            sender->ReadUntil([&](const Bytes& f) { return IsReplyTo(f, id); });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        peak = PeakMiB(server->pid());
    }
    state.counters["sent_per_stream_MiB"] = static_cast<double>(lines) / 64.0;
    state.counters["peak_MiB"] = peak;
    state.counters["idle_MiB"] = before;
}
BENCHMARK(BM_RoomServerPeakMemoryFortyNonReaders)->Iterations(1)->Unit(benchmark::kMillisecond);

// One request for a thousand overlapping ranges, read to the end and thrown away.
void HostileRangeRequest(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string ranges = "bytes=0-";
        for (int i = 0; i < 999; ++i) ranges += ",0-";
        const std::string request =
            "GET /api/v1.0/avatars/download/big.vrm HTTP/1.1\r\nHost: x\r\n"
            "Range: " +
            ranges + "\r\nConnection: close\r\n\r\n";
        (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    close(fd);
}

void BM_WebServerPeakMemoryHostileRanges(benchmark::State& state) {
    WebTempDir dir;
    const auto content = dir.path() / "content";
    std::filesystem::create_directories(content / "avatars");
    hollowfen::test::WebWriteFile(content / "avatars" / "big.vrm", std::string(1 << 20, 'v'));
    double peak = 0, before = 0;
    for (auto _ : state) {
        WebChildProcess server({(BinDir() / "hollowfen-web-server").string(), "--listen",
                                "127.0.0.1:0", "--content", content.string()},
                               dir.path() / "web");
        const int port = server.WaitForListening();
        before = PeakMiB(server.pid());
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i) clients.emplace_back([port] { HostileRangeRequest(port); });
        for (auto& c : clients) c.join();
        peak = PeakMiB(server.pid());
    }
    state.counters["peak_MiB"] = peak;
    state.counters["idle_MiB"] = before;
}
BENCHMARK(BM_WebServerPeakMemoryHostileRanges)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

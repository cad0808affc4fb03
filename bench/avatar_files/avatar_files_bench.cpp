// Reading an avatar's name and thumbnail straight from its file next to a full glTF load of the
// same file (goal: the reader does not grow with the file and is at least 20 times faster on a
// 20 MB model), and opening an avatar container next to a plain AES-256-GCM loop over the same
// bytes (goal: at least 0.9 of its throughput). The goals are reported as counters. Also a
// full model load of a file whose 64 primitives share one 48 MB position accessor, with its
// time and peak memory.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "avatar_builder.h"
#include "avatar_files/TarnUtil.h"
#include "avatar_files/VrmMetaReader.h"
#include "avatar_files/VrmThumbnailFixedExtractor.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/VrmLoader.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Test avatars of about `megabytes` MB, made once per run in a folder of their own.
const fs::path& AvatarOfSize(int megabytes) {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("hollowfen-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    static std::map<int, fs::path> files;
    auto it = files.find(megabytes);
    if (it != files.end()) return it->second;
    fs::path file = dir / ("Avatar_" + std::to_string(megabytes) + "mb.vrm");
    hollowfen::test::AvatarSpec spec;
    spec.thumbnailWidth = 256;
    spec.thumbnailHeight = 256;
    spec.paddingBytes = static_cast<std::size_t>(megabytes) << 20;
    hollowfen::test::WriteBytes(file, hollowfen::test::BuildAvatar(spec));
    return files.emplace(megabytes, file).first->second;
}

void ReadNameAndThumbnail(const fs::path& file) {
    std::string name = TarnSystem::VrmMetaReader::GetVrmName(file);
    auto thumbnail = TarnSystem::VrmThumbnailFixedExtractor::ExtractThumbnail(file);
    if (name.empty() || !thumbnail) throw std::runtime_error("the reader found nothing");
    benchmark::DoNotOptimize(thumbnail);
}

void FullLoad(const fs::path& file) {
    Bytes bytes = engine::VrmLoader::ReadFile(file);
    auto document = engine::VrmLoader::Parse(bytes);
    benchmark::DoNotOptimize(document);
}

void BM_ReaderNameAndThumbnail(benchmark::State& state) {
    const fs::path& file = AvatarOfSize(static_cast<int>(state.range(0)));
    for (auto _ : state) ReadNameAndThumbnail(file);
    state.SetLabel(std::to_string(state.range(0)) + " MB");
}
BENCHMARK(BM_ReaderNameAndThumbnail)->Arg(2)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_FullGltfLoad(benchmark::State& state) {
    const fs::path& file = AvatarOfSize(static_cast<int>(state.range(0)));
    for (auto _ : state) FullLoad(file);
    state.SetLabel(std::to_string(state.range(0)) + " MB");
}
BENCHMARK(BM_FullGltfLoad)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

template <typename F>
double Seconds(F&& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of `rounds` runs of each, taken in turns, so that a busy machine slows both alike
// and the comparison keeps to what the code itself costs.
template <typename A, typename B>
std::pair<double, double> FastestInTurns(A&& a, B&& b, int rounds) {
    a();  // warm the caches
    b();
    double bestA = 1e9, bestB = 1e9;
    for (int i = 0; i < rounds; ++i) {
        bestA = std::min(bestA, Seconds(a));
        bestB = std::min(bestB, Seconds(b));
    }
    return {bestA, bestB};
}

// Both on the 20 MB file, and the reader on 2 MB against 20 MB.
void BM_ReaderGoals(benchmark::State& state) {
    const fs::path& big = AvatarOfSize(20);
    const fs::path& small = AvatarOfSize(2);
    double reader = 0, full = 0, readerSmall = 0;
    for (auto _ : state) {
        std::tie(reader, full) =
            FastestInTurns([&] { ReadNameAndThumbnail(big); }, [&] { FullLoad(big); }, 5);
        readerSmall = FastestInTurns([&] { ReadNameAndThumbnail(small); }, [] {}, 5).first;
    }
    state.counters["speedup_20MB"] = full / reader;
    state.counters["reader_20MB_over_2MB"] = reader / readerSmall;
    state.counters["goal_met"] = full / reader >= 20.0 ? 1 : 0;
    state.SetLabel("goal: reader at least 20x faster than a full load, flat in file size");
}
BENCHMARK(BM_ReaderGoals)->Iterations(1)->Unit(benchmark::kMillisecond);

// Resident memory now, in MB.
double ResidentMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Loads the model in a child process, so that its peak memory is its own: answers the seconds
// and the growth of the peak resident memory over what the child started with, in MB.
std::pair<double, double> LoadInChild(const fs::path& file) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        double figures[2] = {-1, -1};
        try {
            double start = ResidentMb();
            engine::VrmLoadOptions options;
            options.acceptVrm0 = true;
            // The file's 4 Mi shared vertices and the body's are just over the default limit.
            options.limits.maxVertices = std::size_t{1} << 23;
            figures[0] = Seconds([&] {
                if (!engine::VrmLoader::LoadFromPath(file, options))
                    throw std::runtime_error("no model");
            });
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            figures[1] = static_cast<double>(usage.ru_maxrss) / 1024.0 - start;
        } catch (...) {
        }
        if (::write(pipeEnds[1], figures, sizeof figures) != sizeof figures) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    double figures[2] = {-1, -1};
    if (::read(pipeEnds[0], figures, sizeof figures) != sizeof figures) figures[0] = -1;
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (figures[0] < 0) throw std::runtime_error("the model did not load");
    return {figures[0], figures[1]};
}

void BM_LoadSharedPositionAccessor(benchmark::State& state) {
    static const fs::path file = [] {
        fs::path f = AvatarOfSize(0).parent_path() / "Avatar_shared.vrm";
        hollowfen::test::AvatarSpec spec;
        spec.sharedPrimitives = 64;
        spec.sharedPositionBytes = 48u << 20;
        hollowfen::test::WriteBytes(f, hollowfen::test::BuildAvatar(spec));
        return f;
    }();
    double seconds = 0, peak = 0;
    for (auto _ : state) std::tie(seconds, peak) = LoadInChild(file);
    state.counters["load_seconds"] = seconds;
    state.counters["peak_growth_MB"] = peak;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / 1048576.0;
    state.SetLabel("64 primitives sharing one 48 MB position accessor");
}
BENCHMARK(BM_LoadSharedPositionAccessor)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Sealed {
    Bytes key = hollowfen::test::RandomContainerKey();
    Bytes container;
    Sealed() {
        Bytes plain(20u << 20);
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
        container = hollowfen::test::SealContainer(plain, key);
    }
};
const Sealed& Container() {
    static const Sealed sealed;
    return sealed;
}

// The plain cipher loop over the same bytes: set-up, one update, the tag check.
void PlainGcm(const Sealed& s, Bytes& out) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    std::size_t length = s.container.size() - 28;
    int written = 0;
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, s.key.data(), s.container.data());
    EVP_DecryptUpdate(ctx.get(), out.data(), &written, s.container.data() + 12,
                      static_cast<int>(length));
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                        const_cast<std::uint8_t*>(s.container.data() + 12 + length));
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &written) != 1)
        throw std::runtime_error("the tag does not match");
}

void BM_ContainerDecrypt(benchmark::State& state) {
    const Sealed& s = Container();
    for (auto _ : state)
        benchmark::DoNotOptimize(TarnSystem::TarnUtil::Decrypt(s.container, s.key));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s.container.size()));
}
BENCHMARK(BM_ContainerDecrypt)->Unit(benchmark::kMillisecond);

void BM_ContainerDecryptIntoOneBuffer(benchmark::State& state) {
    const Sealed& s = Container();
    Bytes out;
    for (auto _ : state) {
        TarnSystem::TarnUtil::DecryptInto(s.container, s.key, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s.container.size()));
}
BENCHMARK(BM_ContainerDecryptIntoOneBuffer)->Unit(benchmark::kMillisecond);

void BM_PlainGcmLoop(benchmark::State& state) {
    const Sealed& s = Container();
    Bytes out(s.container.size() - 28);
    for (auto _ : state) {
        PlainGcm(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(s.container.size()));
}
BENCHMARK(BM_PlainGcmLoop)->Unit(benchmark::kMillisecond);

void BM_DecryptGoal(benchmark::State& state) {
    const Sealed& s = Container();
    Bytes out(s.container.size() - 28);
    Bytes ours(s.container.size() - 28);
    double into = 0, fresh = 0, plain = 0;
    for (auto _ : state) {
        std::tie(into, plain) =
            FastestInTurns([&] { TarnSystem::TarnUtil::DecryptInto(s.container, s.key, ours); },
                           [&] { PlainGcm(s, out); }, 10);
        fresh = FastestInTurns(
                    [&] {
                        benchmark::DoNotOptimize(TarnSystem::TarnUtil::Decrypt(s.container, s.key));
                    },
                    [] {}, 10)
                    .first;
    }
    // Like for like: both write into a buffer that exists already. A fresh result buffer
    // also pays for the pages the system maps in for it.
    state.counters["throughput_ratio"] = plain / into;
    state.counters["fresh_buffer_ratio"] = plain / fresh;
    state.counters["goal_met"] = plain / into >= 0.9 ? 1 : 0;
    state.SetLabel("goal: container decryption at least 0.9 of the plain cipher loop");
}
BENCHMARK(BM_DecryptGoal)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    engine::Log::SetStderrEnabled(false);  // the reader logs each name it reads
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("hollowfen-bench-" + std::to_string(::getpid())),
                   ec);
    return 0;
}

// The asynchronous loads, apart from the parser so that its file has no coroutines (clang 14
// cannot add fuzzing coverage to coroutine code).
#include "engine/VrmLoader.h"
#include "engine/Worker.h"

namespace engine {

// Each awaited call is started in a statement of its own (g++ 12 can destroy a temporary inside
// an awaited expression twice).
Task<VrmInstance*> VrmLoader::LoadFromBytesAsync(std::vector<std::uint8_t> bytes,
                                                 VrmLoadOptions options) {
    auto parse = [bytes = std::move(bytes), limits = options.limits] {
        return Parse(bytes, limits);
    };
    Task<std::shared_ptr<const VrmDocument>> parsing = RunOnWorker(std::move(parse));
    std::shared_ptr<const VrmDocument> document = co_await parsing;
    co_return Build(*document, options);
}

Task<VrmInstance*> VrmLoader::LoadFromPathAsync(std::filesystem::path path,
                                                VrmLoadOptions options) {
    auto parse = [path = std::move(path), limits = options.limits] {
        std::vector<std::uint8_t> bytes = ReadFile(path);
        return Parse(bytes, limits);
    };
    Task<std::shared_ptr<const VrmDocument>> parsing = RunOnWorker(std::move(parse));
    std::shared_ptr<const VrmDocument> document = co_await parsing;
    co_return Build(*document, options);
}

}  // namespace engine

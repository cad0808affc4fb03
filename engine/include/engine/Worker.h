#pragma once
// Work off the main thread: `co_await RunOnWorker(work)` runs `work` on a thread of its own and
// resumes the awaiting code on the main thread with its result or its exception. For file
// reading, decryption and decoding, which must not hold up a frame. The work must not touch
// scene objects, and must own (or copy) everything it reads.
#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/Task.h"

namespace engine {

template <typename Work>
auto RunOnWorker(Work work) -> Task<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        CompletionSource<> done;
        std::thread([done, work = std::move(work)]() mutable {
            try {
                work();
                done.SetResult();
            } catch (...) {
                done.SetException(std::current_exception());
            }
        }).detach();
        co_await done;
    } else {
        // The result travels in a box so that a large one (a decrypted file) is moved, never
        // copied, on its way to the awaiting code.
        CompletionSource<std::shared_ptr<Result>> done;
        std::thread([done, work = std::move(work)]() mutable {
            try {
                done.SetResult(std::make_shared<Result>(work()));
            } catch (...) {
                done.SetException(std::current_exception());
            }
        }).detach();
        std::shared_ptr<Result> box = co_await done;
        co_return std::move(*box);
    }
}

}  // namespace engine

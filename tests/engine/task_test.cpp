/*
 * Checks how coroutine tasks start, suspend, resume and fail, and on which thread and in which
 * frame they continue. A task runs inside the call that creates it up to its first unfinished
 * await. A result set on the main thread resumes it on the spot, while one set on a worker waits
 * for the next frame run by the FrameLoop. The last test covers log listeners called from a second
 * thread.
 */
#include "engine/Task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Time.h"

using namespace engine;

namespace {

std::vector<std::string> order;

// The source is taken by value, yet a result set on the caller's copy arrives here, so copies
// share one state.
Task<int> Twice(CompletionSource<int> source) {
    order.push_back("twice: before await");
    int value = co_await source;
    order.push_back("twice: after await");
    co_return value * 2;
}

// The result is written after a suspension, so the pointer must outlive the task and not just the
// call.
Task<> Caller(CompletionSource<int> source, int* result) {
    order.push_back("caller: start");
    *result = co_await Twice(source);
    order.push_back("caller: done");
}

}  // namespace

TEST(TaskTest, StartsAtOnceAndAwaitOfFinishedWorkContinuesWithoutAFrame) {
    FrameLoop loop;
    order.clear();
    CompletionSource<int> source;
    int result = 0;
    Task<> task = Caller(source, &result);
    // Called without awaiting: its first steps have run when the call returns.
    EXPECT_EQ(order, (std::vector<std::string>{"caller: start", "twice: before await"}));
    EXPECT_FALSE(task.IsCompleted());

    // The whole chain finishes inside this call: Twice gets 21 and returns 42, then Caller stores
    // it.
    source.SetResult(21);  // on the main thread: continues at once
    EXPECT_TRUE(task.IsCompleted());
    EXPECT_EQ(result, 42);

    // An already finished source does not suspend at all.
    order.clear();
    Task<> again = Caller(source, &result);
    EXPECT_TRUE(again.IsCompleted());
    EXPECT_EQ(order.back(), "caller: done");
}

TEST(TaskTest, CompletionOnAWorkerThreadResumesOnTheMainThreadDuringTheNextFrame) {
    FrameLoop loop;
    CompletionSource<std::string> source;
    std::thread::id resumedOn;
    std::int64_t resumedInFrame = -1;
    // The lambda is kept in a variable because a coroutine reaches its captures through the lambda
    // object, which must still exist when it resumes.
    auto body = [&]() -> Task<> {
        std::string value = co_await source;
        EXPECT_EQ(value, "reply");
        resumedOn = std::this_thread::get_id();
        resumedInFrame = Time::frameCount();
    };
    Task<> task = body();
    loop.RunFrame(0.016f);
    std::int64_t frameBefore = Time::frameCount();
    std::thread worker([&] { source.SetResult("reply"); });
    worker.join();
    // The worker has been joined, so reading this is no race; -1 shows that the continuation is
    // still waiting for a frame.
    EXPECT_EQ(resumedInFrame, -1);  // nothing runs on the worker
    loop.RunFrame(0.016f);
    EXPECT_TRUE(task.IsCompleted());
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_EQ(resumedInFrame, frameBefore + 1);
}

TEST(TaskTest, ExceptionsCrossAwaitsAndUnobservedFailuresAreLogged) {
    FrameLoop loop;
    LogCapture capture;
    auto failing = []() -> Task<int> {
        co_await NextFrame();
        throw std::runtime_error("broken pipe");
    };
    std::string caught;
    auto outerBody = [&]() -> Task<> {
        try {
            co_await failing();
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    };
    Task<> outer = outerBody();
    loop.RunFrame(0.016f);
    EXPECT_TRUE(outer.IsCompleted());
    EXPECT_EQ(caught, "broken pipe");
    // The awaiting coroutine caught the failure, so it counts as observed and is not logged.
    EXPECT_TRUE(capture.Messages(LogLevel::Error).empty());

    // Fired and forgotten: the failure reaches the log.
    failing().Forget();
    loop.RunFrame(0.016f);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "broken pipe"));

    // A result taken from a completed task rethrows.
    CompletionSource<int> source;
    source.SetException(std::make_exception_ptr(std::logic_error("no room")));
    auto direct = source.AsTask();
    ASSERT_TRUE(direct.IsCompleted());
    EXPECT_THROW(direct.GetResult(), std::logic_error);
}

TEST(TaskTest, DelayResumesInTheFirstFrameWhoseTimeReachesIt) {
    FrameLoop loop;
    loop.RunFrame(0.1f);
    std::int64_t start = Time::frameCount();
    std::int64_t resumed = -1;
    auto body = [&]() -> Task<> {
        // With frames of 0.1 s, two frames reach 0.2 and the third 0.3, the first at or past 0.25;
        // hence start + 3.
        co_await Delay(0.25);
        resumed = Time::frameCount();
    };
    Task<> task = body();
    loop.RunFrames(2, 0.1f);
    EXPECT_EQ(resumed, -1);
    loop.RunFrame(0.1f);
    EXPECT_EQ(resumed, start + 3);
}

TEST(LogTest, EventRaisedFromAnotherThreadReachesListeners) {
    LogCapture capture;
    std::thread::id listenerThread;
    int id = Log::AddListener([&](LogLevel level, const std::string& message) {
        if (level == LogLevel::Warning && message == "from worker")
            listenerThread = std::this_thread::get_id();
    });
    std::thread worker([] {
        for (int i = 0; i < 100; ++i) Log::Info("line " + std::to_string(i));
        Log::Warning("from worker");
    });
    // The id is read before the join, since a joined thread object no longer has one.
    std::thread::id workerId = worker.get_id();
    worker.join();
    Log::RemoveListener(id);
    EXPECT_EQ(listenerThread, workerId);
    EXPECT_EQ(capture.Messages(LogLevel::Info).size(), 100u);
    EXPECT_EQ(capture.Messages(LogLevel::Info).back(), "line 99");
}

/*
 * Records, at each co_await in a Routine, what it waits for and the frame in which the wait began,
 * then suspends. Scene::Due reads these fields to decide when to resume.
 */
#include "engine/Routine.h"

#include "engine/Time.h"

namespace engine {

std::suspend_always Routine::promise_type::await_transform(WaitForSeconds w) {
    wait = Wait::Seconds;
    due = Time::time() + w.seconds;
    frame = Time::frameCount();
    return {};
}

std::suspend_always Routine::promise_type::await_transform(WaitForNextFrame) {
    wait = Wait::NextFrame;
    frame = Time::frameCount();
    return {};
}

std::suspend_always Routine::promise_type::await_transform(WaitUntil w) {
    wait = Wait::Until;
    predicate = std::move(w.predicate);
    frame = Time::frameCount();
    return {};
}

std::suspend_always Routine::promise_type::await_transform(Routine&& routine) {
    wait = Wait::Child;
    // Release hands over the coroutine handle; Scene::Step moves it on into its own list.
    child = routine.Release();
    frame = Time::frameCount();
    return {};
}

}  // namespace engine

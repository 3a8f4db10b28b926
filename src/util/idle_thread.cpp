#include "util/idle_thread.hpp"

#include <new>
#include <utility>

#include "platform/process.hpp"

namespace util {

IdleThread::IdleThread() {
    auto state = std::make_shared<State>();
    try {
        if (!platform::StartDetachedThread([state] { Serve(*state); })) {
            return;  // no thread: tasks run on the caller's
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [&state] { return state->start != State::Start::kTrying; });
    // A thread of the normal priority would only add a hand-over to each task.
    if (state->start == State::Start::kLowered) {
        state_ = std::move(state);
    }
}

void IdleThread::Run(const std::function<void()>& task) {
    if (!state_) {
        task();
        return;
    }
    const std::lock_guard<std::mutex> caller(callers_);
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.hurry) {
        lock.unlock();
        task();
        return;
    }
    state.task = &task;
    state.begun = false;
    state.changed.notify_all();
    state.changed.wait(lock,
                       [&state] { return state.task == nullptr || (state.hurry && !state.begun); });
    if (state.task != nullptr) {
        // Taken back before the thread began it.
        state.task = nullptr;
        lock.unlock();
        task();
        return;
    }
    if (std::exception_ptr failure = std::exchange(state.failure, nullptr)) {
        std::rethrow_exception(failure);
    }
}

void IdleThread::Hurry() {
    if (!state_) {
        return;
    }
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hurry = true;
    state_->changed.notify_all();
}

void IdleThread::Serve(State& state) {
    const bool lowered = platform::RunThisThreadAtTheLowestPriority();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.start = lowered ? State::Start::kLowered : State::Start::kNotLowered;
    state.changed.notify_all();
    if (!lowered) {
        return;
    }
    for (;;) {
        state.changed.wait(lock, [&state] { return state.task != nullptr && !state.begun; });
        state.begun = true;
        const std::function<void()>& task = *state.task;
        lock.unlock();
        std::exception_ptr failure;
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        state.failure = failure;
        state.task = nullptr;
        state.changed.notify_all();
    }
}

}  // namespace util

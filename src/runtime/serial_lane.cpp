/*
 * Runs queued tasks one at a time on one thread; callers and that thread exchange data only
 * through a State that both own by shared_ptr. enqueue adds a task and wakes the thread, and
 * run_lane takes the oldest, runs it with the lock released and marks the lane busy meanwhile.
 * stop waits on the same condition variable until the thread reports that it is idle or the grace
 * is over.
 */
#include "runtime/serial_lane.h"

#include <pthread.h>

namespace dravin {

SerialLane::SerialLane(std::string thread_name) : state_(std::make_shared<State>())
{
    thread_ = std::thread(&SerialLane::run_lane, state_, std::move(thread_name));
}

SerialLane::~SerialLane() { stop(std::chrono::milliseconds(0)); }

void SerialLane::enqueue(std::unique_ptr<Task> task)
{
    {
        std::lock_guard guard(state_->lock);
        if (state_->stopping)
            return;  // `task` goes after the lock is released
        state_->queue.push_back(std::move(task));
    }
    state_->changed.notify_all();
}

bool SerialLane::stop(std::chrono::milliseconds grace)
{
    if (!thread_.joinable())
        return false;
    bool finished = false;
    {
        std::unique_lock guard(state_->lock);
        // From here enqueue drops new tasks, while run_lane goes on emptying the queue until the
        // grace runs out.
        state_->stopping = true;
        state_->changed.notify_all();
        finished = state_->changed.wait_for(guard, grace, [&] { return state_->idle_after_stop; });
    }
    if (finished) {
        thread_.join();
        return false;
    }
    {
        std::lock_guard guard(state_->lock);
        // Set under the lock, so run_lane sees it once its current call returns and drops the
        // queue instead of running it.
        state_->left = true;
    }
    thread_.detach();
    return true;
}

std::optional<std::chrono::steady_clock::duration> SerialLane::busy_for() const
{
    std::lock_guard guard(state_->lock);
    if (!state_->running_since)
        return std::nullopt;
    return std::chrono::steady_clock::now() - *state_->running_since;
}

std::size_t SerialLane::waiting() const
{
    std::lock_guard guard(state_->lock);
    return state_->queue.size() + (state_->running_since ? 1 : 0);
}

void SerialLane::run_lane(std::shared_ptr<State> state, std::string thread_name)
{
    // Linux keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
    std::unique_lock guard(state->lock);
    for (;;) {
        state->changed.wait(guard, [&] { return state->stopping || !state->queue.empty(); });
        if (state->queue.empty())
            break;
        if (state->left) {
            // Dropped unlocked: a handler's destruction may run code.
            std::deque<std::unique_ptr<Task>> dropped;
            dropped.swap(state->queue);
            guard.unlock();
            dropped.clear();
            guard.lock();
            break;
        }
        std::unique_ptr<Task> task = std::move(state->queue.front());
        state->queue.pop_front();
        state->running_since = std::chrono::steady_clock::now();
        guard.unlock();
        // Work arrives wrapped so that it answers its own failures; nothing may end the lane.
        try {
            task->run();
        } catch (...) {
        }
        // The task is destroyed before the lock is taken again, since its destructor may run code
        // that calls post or waiting on this lane.
        task.reset();
        guard.lock();
        state->running_since.reset();
    }
    state->idle_after_stop = true;
    state->changed.notify_all();
    guard.unlock();
}

}  // namespace dravin

#pragma once
// One thread of its own that runs posted work in order, for calls that may block without a
// bound (a credential store whose bus does not answer, a keyring waiting for its unlock
// prompt). Such a call then holds only this thread and the work queued behind it, never a
// pool thread, and a program that ends need not wait for it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace dravin {

class SerialLane {
public:
    explicit SerialLane(std::string thread_name);
    // Stops the lane with no grace (see stop).
    ~SerialLane();
    SerialLane(const SerialLane&) = delete;
    SerialLane& operator=(const SerialLane&) = delete;

    // Queues `work` (any movable callable taking nothing). Work posted after stop is dropped
    // unrun.
    template <class Work>
    void post(Work work)
    {
        enqueue(std::make_unique<Item<Work>>(std::move(work)));
    }

    // Takes no more work and lets the queued work run for at most `grace`. When the lane is
    // idle by then, its thread is joined and this answers false; otherwise the thread is left
    // to its call (what is still queued never runs) and this answers true: the caller then
    // ends the process without touching what that call may still use. Any thread but the
    // lane's own.
    bool stop(std::chrono::milliseconds grace);

    // How long the call now running has run; none when the lane is idle.
    std::optional<std::chrono::steady_clock::duration> busy_for() const;
    // Calls queued or running.
    std::size_t waiting() const;

private:
    struct Task {
        virtual ~Task() = default;
        virtual void run() = 0;
    };
    template <class Work>
    struct Item final : Task {
        explicit Item(Work w) : work(std::move(w)) {}
        void run() override { work(); }
        Work work;
    };
    // Shared with the thread, so a thread left to its call never touches a freed lane.
    struct State {
        mutable std::mutex lock;
        std::condition_variable changed;
        std::deque<std::unique_ptr<Task>> queue;
        std::optional<std::chrono::steady_clock::time_point> running_since;
        bool stopping = false;
        bool left = false;  // a stop gave up waiting: the queue is dropped, not run
        bool idle_after_stop = false;
    };

    void enqueue(std::unique_ptr<Task> task);
    static void run_lane(std::shared_ptr<State> state, std::string thread_name);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace dravin

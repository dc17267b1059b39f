#pragma once
// One desktop program per user session, by the desktop's own road: GApplication's unique
// name on the session bus (the application id). The first start owns the name; a later start
// calls the owner's Activate (bring its window back) and ends once it has answered. GApplication,
// not GtkApplication: the handover needs no display, and GtkApplication's own start-up asks
// the session manager over the bus without a bound.
//
// The owner answers Activate only after its handler ran on its main thread, so an answer means
// the window was shown. A program that has begun to end lets go of the name at once and takes
// no Activate: a later start then finds the name free, or gets an error or no answer, and
// waits for the data-folder lock instead of ending with nothing shown.
//
// Every wait on the bus is bounded: registration and the handover run with a cancellable
// that a deadline cancels, so a bus that stops answering ends the attempt, not the program.

#include "platform/linux/gui/session_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dravin {

class SingleInstance {
public:
    enum class Role {
        Primary,     // this start owns the name and runs
        HandedOver,  // the owner answered Activate (its window is shown): end with 0
        Unanswered,  // the owner did not answer (it is ending): wait for the data-folder lock
        Unclaimed,   // no bus, or the bus did not answer: the data-folder lock decides
    };

    // Claims `application_id` on `bus` (whose connection may be null). Call from the main
    // thread before the main loop runs; waits at most about `bound` on the bus.
    static std::unique_ptr<SingleInstance> claim(const SessionBus& bus, const std::string& application_id,
                                                 std::chrono::milliseconds bound = session_bus_bound);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    // Why the name was not claimed or the handover failed; empty otherwise.
    const std::string& failure() const { return failure_; }
    // For the primary: runs on the main thread whenever a later start asks for the window.
    void set_on_activate(std::function<void()> on_activate);
    // For the primary, once the program has begun to end: takes no more Activate and gives up
    // the name without waiting for the bus. Main thread; a second call does nothing.
    void release();

private:
    SingleInstance() = default;
    static void on_activate_signal(GApplication*, gpointer self);

    Role role_ = Role::Unclaimed;
    std::string failure_;
    GApplication* application_ = nullptr;
    gulong activate_handler_ = 0;
    std::function<void()> on_activate_;
};

}  // namespace dravin

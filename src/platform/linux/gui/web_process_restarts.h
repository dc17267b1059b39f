#pragma once
// Whether the window loads its page again after the page's web process ended: yes, unless it
// has ended so often lately that a new one would only end too. Once it has given up, it stays
// given up for the life of the window.

#include <chrono>
#include <deque>

namespace dravin {

class WebProcessRestarts {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { Reload, GiveUp };

    // This many ends within `span` give up.
    static constexpr int ends_to_give_up = 3;
    static constexpr std::chrono::seconds span{60};

    Verdict on_end(Clock::time_point now);
    bool gave_up() const { return gave_up_; }

private:
    std::deque<Clock::time_point> ends_;
    bool gave_up_ = false;
};

}  // namespace dravin

/*
 * Slides a window over the recent end times, and the refusal latches.
 */
#include "platform/linux/gui/web_process_restarts.h"

namespace dravin {

WebProcessRestarts::Verdict WebProcessRestarts::on_end(Clock::time_point now)
{
    if (gave_up_)
        return Verdict::GiveUp;
    ends_.push_back(now);
    // An end exactly span old is dropped; the one just pushed stops the loop.
    while (now - ends_.front() >= span)
        ends_.pop_front();
    if (static_cast<int>(ends_.size()) >= ends_to_give_up) {
        gave_up_ = true;
        return Verdict::GiveUp;
    }
    return Verdict::Reload;
}

}  // namespace dravin

#include "platform/linux/gui/glib_main_thread.h"

#include <glib.h>

namespace dravin {

void GlibMainThread::post(std::function<void()> work)
{
    bool schedule = false;
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(work));
        if (!scheduled_)
            schedule = scheduled_ = true;
    }
    // g_idle_add_full is safe from any thread and wakes the loop; a default priority keeps
    // replies and events ahead of redraws.
    if (schedule)
        g_idle_add_full(G_PRIORITY_DEFAULT, &GlibMainThread::drain, this, nullptr);
}

int GlibMainThread::drain(void* self)
{
    auto* thread = static_cast<GlibMainThread*>(self);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard guard(thread->lock_);
        batch.swap(thread->queue_);
    }
    // One batch per loop iteration, so a flood of events never starves input and drawing.
    for (auto& work : batch)
        work();
    std::lock_guard guard(thread->lock_);
    if (!thread->queue_.empty())
        return G_SOURCE_CONTINUE;
    thread->scheduled_ = false;
    return G_SOURCE_REMOVE;
}

}  // namespace dravin

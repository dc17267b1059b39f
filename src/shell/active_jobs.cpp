/*
 * Scans the job table under its lock, ending at the first install or export job that is still
 * active.
 */
#include "shell/active_jobs.h"

namespace dravin {

bool has_active_jobs(AppState& state)
{
    return state.jobs->with([](const std::map<std::string, InstallJob>& jobs) {
        for (const auto& [id, job] : jobs) {
            if ((job.kind == "install" || job.kind == "export") && is_active(job.status))
                return true;
        }
        return false;
    });
}

}  // namespace dravin

/*
 * Binds each job command to the function that carries it out, as a table of lambdas returned by
 * value. Arguments are moved on and the callee's result is passed back as it is, so a change in a
 * job's behaviour belongs in the called function.
 */
#include "main/command_bodies.h"

#include "jobs/cancel_retry.h"
#include "jobs/enqueue_commands.h"
#include "jobs/job_list.h"

namespace dravin {

JobCommands job_bodies(Services& services, AppState& state)
{
    // The lambdas copy these pointers and run after this call has returned, so both objects must
    // outlive the table.
    Services* s = &services;
    AppState* st = &state;
    return JobCommands{
        .enqueue_catalog_install = [s, st](CatalogInstallInput input) {
            return enqueue_catalog_install(*s, *st, std::move(input));
        },
        .enqueue_catalog_export = [s, st](CatalogInstallInput input) {
            return enqueue_catalog_export(*s, *st, std::move(input));
        },
        .enqueue_local_install = [s, st](std::string path) { return enqueue_local_install(*s, *st, std::move(path)); },
        .enqueue_open_exports_folder = [s, st] { return enqueue_open_exports_folder(*s, *st); },
        .list_install_jobs = [st] { return list_install_jobs(*st); },
        .cancel_install_job = [s, st](std::string job_id) { return cancel_install_job(*s, *st, std::move(job_id)); },
        .retry_install_job = [s, st](std::string job_id) { return retry_install_job(*s, *st, std::move(job_id)); },
    };
}

}  // namespace dravin

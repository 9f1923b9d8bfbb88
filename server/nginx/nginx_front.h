// nginx in front of the web-API server: started as a child, configured from
// the stored settings, reloaded with a check, stopped gracefully.
//
//   tav_support::StatusOr<std::unique_ptr<NginxFront>> started = NginxFront::Start(options);
//   if (!started.ok()) { print started.status().message(); exit 1; }   // nothing left running
//   ...after an answer with "restart_httpd": true:
//   ReloadResult r = (*started)->Reload(ReloadWhen::Always);      // r.status == Failed:
//                                                                  //   "httpd_reloaded": false
//   ...after any other successful "set":  Reload(ReloadWhen::IfChanged)
//   ...on SIGTERM: front->Stop() (graceful), then stop the web-API server.
//
// Every config is rendered from the stores by the renderer, written to a new
// file, checked with "nginx -t", moved in place and loaded with SIGHUP; a
// reload returns once nginx's workers answer with the new generation on the
// control socket. A refused store, a failed check or a HUP that nginx did
// not take keeps the running config, goes to syslog and is reported.
//
// Thread safety: Reload and Stop may be called from any thread; reloads run
// one after another, and none starts once Stop has begun. onUnexpectedExit runs on the front's own watching
// thread: it must not call Stop or destroy the front there (post to the host's loop). The host must not reap
// children with waitpid(-1) or ignore SIGCHLD.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/net/host_names.h"
#include "server/nginx/httpd_paths.h"
#include "server/nginx/process/supervised_child.h"
#include "server/nginx/process/worker_access.h"
#include "server/nginx/reload_when.h"
#include "server/nginx/render/nginx_config.h"
#include "support/files/file_io.h"
#include "support/status.h"

namespace httpd {

struct NginxFrontOptions {
    std::string root;  // absolute; stores, run/ and var/ are below it
    std::string listen = "127.0.0.1:8443";
    std::string pageDir;                 // the admin page's folder (the project's www/)
    std::string upstreamSocket;          // empty: run/apihost.sock under the root
    std::string nginxProgram = "nginx";  // a name looked up on PATH, or a path
    std::string opensslProgram = "openssl";
    // Names a Host may give besides the listen address's and the
    // certificate's (--server-name), each a host name or an address.
    std::vector<std::string> serverNames;
    int workerProcesses = 2;
    // The descriptor limit nginx inherits and the connections the web-API
    // server takes on its socket at once: nginx's slots are sized from both
    // (WorkerConnectionsFor). 0: the renderer's default slots.
    std::size_t descriptorLimit = 0;
    std::size_t upstreamConnections = 0;
    int workerShutdownSeconds = 30;  // how long old workers may finish requests
    std::chrono::milliseconds startTimeout{15000};
    std::chrono::milliseconds reloadTimeout{10000};
    // Called at most once when nginx ends without Stop, with what happened
    // and nginx's last words; the host should then exit 1.
    std::function<void(const std::string& why)> onUnexpectedExit;
};

struct ReloadResult {
    enum class Status { Reloaded, Unchanged, Failed };
    Status status = Status::Failed;
    std::uint64_t generation = 0;  // the generation nginx serves with afterwards
    std::string message;           // why, for Failed
    bool Reloaded() const { return status == Status::Reloaded; }
    bool Failed() const { return status == Status::Failed; }
};

class NginxFront {
public:
    // Prepares the folders, the TLS pair and the page copy, renders and
    // checks the config, starts nginx and returns once it serves. A failure
    // (its message for the operator) leaves no nginx process behind.
    static tav_support::StatusOr<std::unique_ptr<NginxFront>> Start(NginxFrontOptions options);

    // Stops nginx (as Stop) if it still runs.
    ~NginxFront();
    NginxFront(const NginxFront&) = delete;
    NginxFront& operator=(const NginxFront&) = delete;

    ReloadResult Reload(ReloadWhen when);

    // Graceful: nginx stops accepting, lets requests in flight finish (for
    // up to workerShutdownSeconds) and exits; a master that lingers past that
    // is ended. Returns once no nginx process is left. Call before stopping
    // the web-API server, so requests in flight can still reach it. A Reload
    // called meanwhile returns Failed at once ("nginx is stopping"), so a
    // request in flight that reloads is answered while nginx waits for it.
    void Stop();

    std::uint64_t Generation() const;
    pid_t MasterPid() const;
    const HttpdPaths& Paths() const { return paths_; }
    // The names a request's Host may give the interface; any other gets 421.
    const tav_net::HostNames& Names() const { return names_; }

private:
    NginxFront(NginxFrontOptions options, tav_net::ListenAddress listen);

    tav_support::Status Prepare();
    // The temporary folder, the pid file and the logs, made afresh or
    // checked as this process's own before nginx opens them.
    tav_support::Status PrepareNginxFiles();
    tav_support::Status FindNames();
    tav_support::Status Launch();
    NginxDeployment DeploymentFor(std::uint64_t generation) const;
    // Renders the settings as generation into nginx.conf.new and its policy
    // file and checks them with nginx -t; the main file's text, or why not.
    tav_support::StatusOr<std::string> WriteAndCheck(const HttpdSettings& settings, std::uint64_t generation);
    bool WaitForGeneration(std::uint64_t generation, std::chrono::milliseconds timeout);
    ReloadResult Fail(const std::string& message) const;
    void OnChildExit(int waitStatus);

    NginxFrontOptions options_;
    tav_net::ListenAddress listen_;
    HttpdPaths paths_;
    tav_net::HostNames names_;
    std::string nginxPath_;
    std::optional<WorkerAccount> account_;
    std::unique_ptr<tav_support::FileLock> lock_;  // held while this front runs nginx on the root

    std::mutex stopMutex_;  // one Stop at a time; master_ is reset only under it
    mutable std::mutex mutex_;
    std::unique_ptr<SupervisedChild> master_;
    HttpdSettings settings_;            // what the running config was rendered from
    std::string mainText_;              // the running config's main file
    std::uint64_t generation_ = 0;      // the generation nginx serves with
    std::uint64_t lastGeneration_ = 0;  // the last one rendered, served or not
    std::atomic<bool> stopping_{false};
};

}  // namespace httpd

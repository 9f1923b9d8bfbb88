// nginx in front of the web-API server: started as a child, configured from
// the stored settings, reloaded with a check, stopped gracefully.
//
//   tav_support::StatusOr<std::unique_ptr<NginxFront>> started = NginxFront::Start(options);
//   if (!started.ok()) { print started.status().message(); exit 1; }   // nothing left running
//   ...after a set's handler wrote the stores (Always after "restart_httpd": true):
//   CheckResult c = (*started)->Check(ReloadWhen::IfChanged);    // Refused: undo the set
//   c.status == Checked -> (*started)->Apply(c.generation)        // once nginx serves it
//   ...or both at once: Reload(when)
//   ...on SIGTERM: front->Stop() (graceful), then stop the web-API server.
//
// Every config is rendered from the stores by the renderer, written to a new
// file, checked with "nginx -t" (Check), then put in place and loaded with
// SIGHUP (Apply); a reload returns once nginx's workers answer with the new
// generation on the control socket. Checks and loads hold separate locks, so
// a check of stores that render the newest checked config answers at once,
// and configs checked during a load are loaded together by the next one. A refused store, a failed check or a
// HUP that nginx did not take keeps the running config, goes to syslog and is reported.
//
// Thread safety: Reload, Check, Apply and Stop may be called from any thread;
// checks run one after another, and so do loads, and none starts once Stop has begun. onUnexpectedExit runs
// on the front's own watching thread: it must not call Stop or destroy the front there (post to the host's
// loop). The host must not reap children with waitpid(-1) or ignore SIGCHLD.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "server/nginx/process/line_relay.h"
#include "server/nginx/process/log_lines.h"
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
    // Where nginx's log goes, line by line, each marked "nginx: ": its error
    // log and its output, and what "nginx -t" says of a config it refuses.
    // Not owned; it must stay open as long as the front.
    int logFd = STDERR_FILENO;
};

// What the check of the stores found: the config they render now is the
// newest one checked already (nothing to load), was checked as generation
// (to be loaded by Apply), was refused (message: why), or nginx cannot take
// a config now (stopping, or not running).
struct CheckResult {
    enum class Status { Unchanged, Checked, Refused, Unavailable };
    Status status = Status::Unavailable;
    std::uint64_t generation = 0;
    std::string message;
};

struct ReloadResult {
    enum class Status { Reloaded, Unchanged, Failed };
    Status status = Status::Failed;
    std::uint64_t generation = 0;  // the generation nginx serves with afterwards
    std::string message;           // why, for Failed
    bool Reloaded() const { return status == Status::Reloaded; }
    bool Failed() const { return status == Status::Failed; }
};

// The config a start took instead of the stores' one, which nginx refused.
struct StartFallback {
    std::string config;  // "last accepted" or "strictest"; empty: the stores' own
    std::string why;     // why the stores' config was refused
    // For the operator: "nginx starts with <what>, not with the stores: <why>".
    std::string Line() const;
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

    // Check and Apply in one call.
    ReloadResult Reload(ReloadWhen when);

    // Reads the stores and renders them; unless when is IfChanged and they
    // render what the newest checked config was rendered from, writes the
    // config and checks it with nginx -t. Checks run one at a time; none
    // waits for a config being loaded.
    CheckResult Check(ReloadWhen when);
    // Returns once nginx serves generation (a checked one) or a newer one,
    // or the load that included it failed. Loads run one at a time: the
    // configs checked while one runs are loaded together by the next, which
    // takes the newest of them.
    ReloadResult Apply(std::uint64_t generation);

    // Graceful: nginx stops accepting, lets requests in flight finish (for
    // up to workerShutdownSeconds) and exits; a master that lingers past that
    // is ended. Returns once no nginx process is left. Call before stopping
    // the web-API server, so requests in flight can still reach it. A Reload
    // called meanwhile returns Failed at once ("nginx is stopping"), so a
    // request in flight that reloads is answered while nginx waits for it.
    void Stop();

    // What nginx started with when it was not the stores' config (config
    // empty when it was).
    const StartFallback& Fallback() const { return startFallback_; }

    std::uint64_t Generation() const;
    pid_t MasterPid() const;
    // The uid nginx's workers run as: nimb-www's when this process runs as
    // root, else this process's own.
    uid_t WorkersUid() const;
    const HttpdPaths& Paths() const { return paths_; }
    // The names a request's Host may give the interface; any other gets 421.
    const tav_net::HostNames& Names() const { return names_; }

private:
    NginxFront(NginxFrontOptions options, tav_net::ListenAddress listen);

    tav_support::Status Prepare();
    // The temporary folder and the pid file, made afresh or checked as this
    // process's own before nginx opens them.
    tav_support::Status PrepareNginxFiles();
    tav_support::Status FindNames(const tav_net::MachineIdentity& machine);
    tav_support::Status Launch();
    NginxDeployment DeploymentFor(std::uint64_t generation) const;
    // Renders the settings as generation into nginx.conf.new and its policy
    // file and checks them with nginx -t; the main file's text, or why not.
    tav_support::StatusOr<std::string> WriteAndCheck(const HttpdSettings& settings, std::uint64_t generation);
    // The start's config checked and written as generation: the stores',
    // else a fallback (StartFallback says which); its main text, or the
    // stores' reason when no config is taken. settings gets what it was
    // rendered from.
    tav_support::StatusOr<std::string> CheckStartConfig(std::uint64_t generation, HttpdSettings& settings);
    bool WaitForGeneration(std::uint64_t generation, std::chrono::milliseconds timeout);
    // Puts mainText in place, has nginx load it and waits until it serves
    // generation; on failure the file goes back to runningText.
    tav_support::Status LoadChecked(std::uint64_t generation, const std::string& mainText,
                                    const std::string& runningText);
    ReloadResult Fail(const std::string& message);
    void OnChildExit(int waitStatus);
    // A line nginx wrote: passed on, and kept for its last words.
    void OnNginxLine(const std::string& line);

    NginxFrontOptions options_;
    tav_net::ListenAddress listen_;
    HttpdPaths paths_;
    tav_net::HostNames names_;
    std::string nginxPath_;
    std::optional<WorkerAccount> account_;
    std::unique_ptr<tav_support::FileLock> lock_;  // held while this front runs nginx on the root
    // nginx's log, kept and passed on; before master_, whose watching thread
    // writes to them until it is reset.
    RecentLines recentLines_;
    LineRelay relay_;

    std::mutex stopMutex_;  // one Stop at a time; master_ is reset only under it
    // Held while nginx loads a config, and to start or stop nginx.
    mutable std::mutex mutex_;
    std::unique_ptr<SupervisedChild> master_;
    std::atomic<pid_t> masterPid_{-1};  // read by every connection's peer check, which must not wait

    std::mutex checkMutex_;             // one check at a time
    std::uint64_t lastGeneration_ = 0;  // the last one rendered, served or not (under checkMutex_)

    // The running config and the newest checked one, and the load in
    // progress; under stateMutex_, changes announced by stateChanged_.
    mutable std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    HttpdSettings settings_;        // what the running config was rendered from
    std::string mainText_;          // the running config's main file
    std::uint64_t generation_ = 0;  // the generation nginx serves with
    HttpdSettings checkedSettings_;
    std::string checkedText_;
    std::uint64_t checkedGeneration_ = 0;
    bool loading_ = false;
    std::uint64_t failedThrough_ = 0;  // the newest generation whose load failed
    std::string failedWhy_;

    std::atomic<bool> stopping_{false};
    StartFallback startFallback_;  // set by Start only
};

}  // namespace httpd

#include <fcntl.h>
#include <json/value.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "server/nginx/httpd_paths.h"
#include "server/nginx/nginx_front.h"
#include "server/nginx/process/worker_access.h"
#include "server/nginx/process/worker_peer.h"
#include "server/web/accounts/admin_account.h"
#include "server/web/accounts/login_throttle.h"
#include "server/web/commands.h"
#include "server/web/descriptor_limit.h"
#include "server/web/events/events_route.h"
#include "server/web/host_stores.h"
#include "server/web/http/http_server.h"
#include "server/web/http/memory_release.h"
#include "server/web/http/pooled_dispatcher.h"
#include "server/web/root_safety.h"
#include "server/web/routing/answer_details_gateway.h"
#include "server/web/routing/front_following_gateway.h"
#include "server/web/routing/router.h"
#include "server/web/routing/web_server_front.h"
#include "server/web/serve_options.h"
#include "server/web/server_log.h"
#include "server/web/service_notifier.h"
#include "server/web/sessions/session_file.h"
#include "server/web/sessions/session_service.h"
#include "server/web/start_fallback_report.h"
#include "server/web/systemd_notify_sink.h"
#include "server/web/trials/trial_host.h"
#include "server/web/undo/undo_at_start.h"
#include "server/web/undo/undo_snapshot.h"
#include "support/files/file_io.h"
#include "support/files/root.h"
#include "support/json/json_text.h"
#include "support/status.h"

namespace web {
namespace {

constexpr int kStopped = 0;
constexpr int kCannotStart = 1;  // also: nginx ended on its own
constexpr int kBadArguments = 2;

// Held while a serve runs on the root, taken before anything else is done
// there: only one serve makes and shows a first password, and the socket
// below the root is this serve's alone, so a stale one may be removed.
const char kServeLockFile[] = "run/apihost.lock";

// The admin password at start: made and shown once when none is set.
bool PreparePassword(AdminAccount& account) {
    std::string password;
    const tav_support::StatusOr<AdminAccount::FirstStart> prepared = account.EnsurePassword(password);
    if (!prepared.ok()) {
        LogLine(prepared.status().Prefixed(tav_support::RootDirectory()).message());
        return false;
    }
    switch (*prepared) {
        case AdminAccount::FirstStart::AlreadySet:
            return true;
        case AdminAccount::FirstStart::Created:
            LogLine("no admin password was set; the password of \"admin\" is now " + password +
                    " (shown this once; change it with apihost passwd)");
            return true;
        case AdminAccount::FirstStart::Unusable:
            LogLine(std::string(kAdminPasswordFile) +
                    " holds no usable yescrypt hash: every login is refused until apihost passwd sets a "
                    "password");
            return true;
    }
    return false;
}

// Why serve ends, told from any thread (a signal on the network thread,
// nginx's end on the front's watching thread); the first reason counts.
class StopRequest {
public:
    void Request(int exitStatus, const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (requested_) return;
        requested_ = true;
        exitStatus_ = exitStatus;
        why_ = why;
        changed_.notify_all();
    }
    // Waits for a request; its exit status, and why in why.
    int Wait(std::string& why) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return requested_; });
        why = why_;
        return exitStatus_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
    int exitStatus_ = kStopped;
    std::string why_;
};

// nginx as the web server the API path follows. A check or a load that
// fails keeps nginx's running config; the front has sent that to syslog, and
// it goes to the operator's log here too.
class NginxFollower final : public WebServerFront {
public:
    void Attach(httpd::NginxFront& front) {
        std::lock_guard<std::mutex> lock(mutex_);
        front_ = &front;
    }

    StoresCheck CheckStores(httpd::ReloadWhen when) override {
        StoresCheck result;
        httpd::NginxFront* front = Front();
        if (front == nullptr) {
            result.why = "nginx is not running";
            return result;
        }
        const httpd::CheckResult checked = front->Check(when);
        result.generation = checked.generation;
        result.why = checked.message;
        switch (checked.status) {
            case httpd::CheckResult::Status::Unchanged:
                result.outcome = StoresCheck::Outcome::Unchanged;
                break;
            case httpd::CheckResult::Status::Checked:
                result.outcome = StoresCheck::Outcome::Accepted;
                break;
            case httpd::CheckResult::Status::Refused:
                result.outcome = StoresCheck::Outcome::Refused;
                break;
            case httpd::CheckResult::Status::Unavailable:
                result.outcome = StoresCheck::Outcome::Unavailable;
                break;
        }
        if (result.outcome == StoresCheck::Outcome::Refused ||
            result.outcome == StoresCheck::Outcome::Unavailable)
            LogLine("nginx keeps its running config: " + result.why);
        return result;
    }

    bool ServeChecked(const StoresCheck& accepted) override {
        httpd::NginxFront* front = Front();
        if (front == nullptr) return false;
        const httpd::ReloadResult result = front->Apply(accepted.generation);
        if (result.Failed()) LogLine("nginx keeps its running config: " + result.message);
        return !result.Failed();
    }

private:
    httpd::NginxFront* Front() {
        std::lock_guard<std::mutex> lock(mutex_);
        return front_;
    }

    std::mutex mutex_;
    httpd::NginxFront* front_ = nullptr;
};

// Ok when lock, taken without waiting, is held; else why not.
tav_support::Status Held(const tav_support::FileLock& lock, const tav_support::RootedPath& path) {
    if (lock.IsHeld()) return tav_support::Status::Ok();
    if (lock.Error() == EWOULDBLOCK) {
        return tav_support::Status::Error(
            "another apihost serve runs on this root (" + path.Display() + " is held)", EWOULDBLOCK);
    }
    return tav_support::Status::Error(
        "cannot open " + path.Display() + ": " + tav_support::FileErrorCategory().message(lock.Error()),
        lock.Error());
}

// The web-API server's socket file: a stale one (left by a serve that was
// killed; the root lock says none runs now) is removed before the bind, and
// the file goes again when serve ends.
class SocketFile {
public:
    explicit SocketFile(std::string path) : path_(std::move(path)) {}
    ~SocketFile() {
        if (bound_) ::unlink(path_.c_str());
    }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;

    // Ok when the path can take a new socket; else why not.
    tav_support::Status ClearStale() const {
        struct stat info {};
        if (::lstat(path_.c_str(), &info) != 0) {
            if (errno == ENOENT) return tav_support::Status::Ok();
            return tav_support::Status::FromErrno("cannot read " + path_);
        }
        if (!S_ISSOCK(info.st_mode))
            return tav_support::Status::Error(path_ + " is in the way of the web-API server's socket");
        if (::unlink(path_.c_str()) != 0)
            return tav_support::Status::FromErrno("cannot remove the stale " + path_);
        return tav_support::Status::Ok();
    }
    void Bound() { bound_ = true; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool bound_ = false;
};

// The file --ready-file names, for scripts and tests that wait for serve:
// {"listen":"ADDR:PORT","pid":N} once serve serves, written to a temporary
// file renamed over it, so a reader finds the whole object or no file. It
// goes when serve ends; one that a killed serve left names a pid that is
// gone.
class ReadyFile {
public:
    explicit ReadyFile(const std::string& path) {
        const std::filesystem::path where(path);
        path_ = {where.has_parent_path() ? where.parent_path().string() : ".", where.filename().string()};
    }
    ~ReadyFile() {
        if (written_ && !tav_support::RemoveFileDurably(path_))
            LogLine("cannot remove the ready file " + path_.Display() + ": " + std::strerror(errno));
    }
    ReadyFile(const ReadyFile&) = delete;
    ReadyFile& operator=(const ReadyFile&) = delete;

    tav_support::Status Write(const std::string& listen) {
        Json::Value ready(Json::objectValue);
        ready["pid"] = static_cast<Json::Int64>(::getpid());
        ready["listen"] = listen;
        if (!tav_support::ReplaceFileAtomically(path_, tav_support::JsonText(ready, "") + "\n", 0644))
            return tav_support::Status::FromErrno("cannot write the ready file " + path_.Display());
        written_ = true;
        return tav_support::Status::Ok();
    }

private:
    tav_support::RootedPath path_;
    bool written_ = false;
};

// Writes the ready file when one is asked for, then tells a service manager
// that waits (systemd's Type=notify) that serve serves.
tav_support::Status AnnounceReady(std::unique_ptr<ReadyFile>& ready, const ServeOptions& options,
                                  const std::string& listen, ServiceNotifier& notifier,
                                  const std::string& status) {
    if (!options.readyFile.empty()) {
        ready = std::make_unique<ReadyFile>(options.readyFile);
        const tav_support::Status written = ready->Write(listen);
        if (!written.ok()) return written;
    }
    notifier.Ready(status);
    return tav_support::Status::Ok();
}

// The parts both ways of serving share: the accounts, the sessions and the
// settings they obey.
struct HostParts {
    SystemClock clock;
    StoreSettings settings;
    EventLog events;
    SessionFile sessionFile{tav_support::UnderRoot(kSessionsFile)};
    SessionService sessions{clock, events, &sessionFile};
    LoginThrottle throttle{clock};
    AuditTrail audit{clock, events};
};

ServerLimits LimitsFor(const ServeOptions& options) {
    ServerLimits limits;
    limits.requestDeadline = std::chrono::seconds(options.requestDeadlineSeconds);
    return limits;
}

// No web server in front (--no-httpd): nothing renders from the stores, so
// a set stands once its handler answered success.
class NoWebServerInFront final : public WebServerFront {
public:
    StoresCheck CheckStores(httpd::ReloadWhen) override {
        StoresCheck unchanged;
        unchanged.outcome = StoresCheck::Outcome::Unchanged;
        return unchanged;
    }
    bool ServeChecked(const StoresCheck&) override { return true; }
};

// serve --no-httpd: plain HTTP on the listen address, clients of its own.
// Sets are all or nothing here too: a handler's error answer puts the
// stores back.
int ServeAlone(const ServeOptions& options, ApiGateway& modules, HostParts& host, AdminAccount& account,
               const std::string& root, ServiceNotifier& notifier) {
    NoWebServerInFront noFront;
    UndoSnapshot undo(root);
    FrontFollowingGateway gateway(modules, noFront, undo);
    TrialHost trials(root, undo, noFront, host.clock);
    gateway.SetTrials(trials.Manager());
    AnswerDetailsGateway details(gateway);
    Router router(details, host.sessions, account, host.throttle, host.settings);
    router.SetAuditTrail(host.audit);
    router.SetTrials(trials.Manager());
    trials.WatchDeadline();
    router.SetHostCheck(NamesWithoutNginx(options).Matcher());
    router.SetEventsPage(EventsPageOfRoot());
    PooledDispatcher dispatcher(router);
    HttpServer server(LimitsFor(options), dispatcher, true, [&notifier, &server] {
        notifier.Stopping();
        server.Stop();
    });
    const tav_support::Status listening = server.Listen(options.listen);
    if (!listening.ok()) {
        LogLine(listening.message());
        return kCannotStart;
    }
    std::unique_ptr<ReadyFile> ready;
    const tav_support::Status announced = AnnounceReady(ready, options, server.Bound().ToString(), notifier,
                                                        "serving HTTP on " + server.Bound().ToString());
    if (!announced.ok()) {
        LogLine(announced.message());
        return kCannotStart;
    }
    LogLine("serving HTTP on " + server.Bound().ToString() + " (no web server in front)");
    server.Run();
    return kStopped;
}

// serve: the web-API server on its Unix socket under the root, nginx in
// front of it on the listen address. Stops on a signal (nginx first, so
// that what it has in flight is still answered, then the server), or when
// nginx ends on its own (exit 1).
int ServeBehindNginx(const ServeOptions& options, ApiGateway& modules, HostParts& host, AdminAccount& account,
                     const std::string& root, const std::string& pageDir, std::size_t descriptors,
                     ServiceNotifier& notifier) {
    const httpd::HttpdPaths paths(root);
    // Not as root, nginx runs as this user: run/ is this user's alone.
    const tav_support::Status madeRunDir = httpd::MakeSharedFolder(
        httpd::Rooted(root, paths.runDir), ::geteuid() == 0 ? 0710 : 0700, std::nullopt);
    if (!madeRunDir.ok()) {
        LogLine(madeRunDir.message());
        return kCannotStart;
    }

    StopRequest stop;
    std::unique_ptr<httpd::NginxFront> front;  // outlives the workers that reload it
    NginxFollower follower;
    // The undo of every set's stores, on disk so a set serve dies in is
    // undone at the next start.
    UndoSnapshot undo(root);
    FrontFollowingGateway gateway(modules, follower, undo);
    TrialHost trials(root, undo, follower, host.clock);
    gateway.SetTrials(trials.Manager());
    AnswerDetailsGateway details(gateway);
    Router router(details, host.sessions, account, host.throttle, host.settings);
    router.SetAuditTrail(host.audit);
    router.SetTrials(trials.Manager());
    PooledDispatcher dispatcher(router);
    // Signals are caught from here on; one that comes while nginx starts
    // takes effect once the server runs.
    HttpServer server(LimitsFor(options), dispatcher, true, [&stop] { stop.Request(kStopped, ""); });

    SocketFile socket(paths.upstreamSocket);
    tav_support::Status listening = socket.ClearStale();
    // Only the workers of the nginx started below are served; the network
    // thread, which calls this, runs once front is set.
    const PeerCheck nginxWorkersOnly = [&front](int socketFd) {
        return front ? httpd::CheckWorkerPeer(socketFd, front->MasterPid(), front->WorkersUid())
                     : httpd::CheckWorkerPeer(socketFd, -1, ::geteuid());
    };
    if (listening.ok()) listening = server.ListenOnSocket(socket.Path(), nginxWorkersOnly);
    if (listening.ok()) {
        socket.Bound();
        listening = httpd::ShareSocketWithNginx(socket.Path());
    }
    if (!listening.ok()) {
        LogLine(listening.message());
        return kCannotStart;
    }

    httpd::NginxFrontOptions nginx;
    nginx.root = root;
    nginx.listen = options.listen.ToString();
    nginx.pageDir = pageDir;
    nginx.upstreamSocket = socket.Path();
    nginx.nginxProgram = options.nginxProgram;
    nginx.serverNames = options.serverNames;
    nginx.descriptorLimit = descriptors;
    nginx.upstreamConnections = ConnectionCapFor(descriptors);
    nginx.onUnexpectedExit = [&stop](const std::string& why) { stop.Request(kCannotStart, why); };
    tav_support::StatusOr<std::unique_ptr<httpd::NginxFront>> started = httpd::NginxFront::Start(nginx);
    if (!started.ok()) {
        LogLine(started.status().Prefixed("nginx cannot start").message());
        return kCannotStart;
    }
    front = std::move(started).value();
    ReportStartFallback(front->Fallback());
    follower.Attach(*front);
    // nginx refuses a Host of no interface name itself; the same names hold
    // here, before the network thread serves a first request.
    router.SetHostCheck(front->Names().Matcher());
    router.SetEventsPage(EventsPageOfRoot());
    // nginx serves its first config and the socket behind it is bound
    // (its connections wait in the backlog until the network thread runs).
    std::unique_ptr<ReadyFile> ready;
    const tav_support::Status announced =
        AnnounceReady(ready, options, nginx.listen, notifier, "serving https://" + nginx.listen);
    if (!announced.ok()) {
        LogLine(announced.message());
        return kCannotStart;
    }
    LogLine("serving https://" + nginx.listen + " (nginx in front; the web-API server on " + socket.Path() +
            ")");

    std::thread network([&server] { server.Run(); });
    trials.WatchDeadline();
    std::string why;
    const int status = stop.Wait(why);
    if (!why.empty()) LogLine(why);
    if (status == kStopped) notifier.Stopping();
    // A trial left pending now is reverted at the next start.
    trials.StopWatch();
    front->Stop();
    server.Stop();
    network.join();
    return status;
}

int Serve(const ServeOptions& options, ApiGateway& modules, const std::string& defaultPageDir,
          ServiceNotifier& notifier) {
    LargeRequestMemory::ShareOneHeap();  // before the first thread starts
    // Before the server is made: its connection cap follows the limit, and
    // nginx inherits it.
    const DescriptorLimit descriptors = RaiseDescriptorLimit();
    if (!descriptors.raised.ok()) LogLine(descriptors.raised.message());
    std::error_code failure;
    // nginx is given absolute paths; the host libraries go on taking the
    // root as $NIMB_ROOT names it.
    const std::string root =
        std::filesystem::absolute(tav_support::RootDirectory(), failure).lexically_normal().string();
    // Run as root, every path under the root is opened with root's rights:
    // a root that another user could change, or replace, is refused before
    // anything is made in it.
    const bool asRoot = ::geteuid() == 0;
    const tav_support::SystemPathLstat lstat;
    tav_support::Status rootHeld = tav_support::Status::Ok();
    if (asRoot) rootHeld = CheckRootHeldByRoot(root, lstat);
    if (rootHeld.ok()) std::filesystem::create_directories(root, failure);
    if (rootHeld.ok() && !failure && asRoot) rootHeld = CheckRootHeldByRoot(root, lstat);
    // A file in a folder's place is no root at all; the message below says so.
    if (!rootHeld.ok() && rootHeld.code() != ENOTDIR) {
        LogLine("serve, run as root, refuses the root " + root + ": " + rootHeld.message());
        return kCannotStart;
    }
    if (failure || ::access(root.c_str(), R_OK | W_OK | X_OK) != 0) {
        LogLine("the root " + root + " is not a folder this process can use");
        return kCannotStart;
    }
    const tav_support::RootedPath lockPath = tav_support::UnderRoot(kServeLockFile);
    const tav_support::FileLock lock(lockPath, 0600, tav_support::LockWait::Fail);
    const tav_support::Status held = Held(lock, lockPath);
    if (!held.ok()) {
        LogLine(held.message());
        return kCannotStart;
    }
    // A set that serve died in the middle of is undone before any store is
    // read and before nginx renders them.
    // A pending trial change is reverted the same way, with its own event.
    const tav_support::StatusOr<std::string> undone = RecoverAtStart(root);
    if (!undone.ok()) {
        LogLine(undone.status().message());
        return kCannotStart;
    }
    if (!undone->empty()) LogLine(*undone);
    PasswordFile passwordFile(tav_support::UnderRoot(kAdminPasswordFile));
    AdminAccount account(passwordFile);
    if (!PreparePassword(account)) return kCannotStart;

    HostParts host;
    host.sessions.Start(host.settings.Read());
    const int status = options.noHttpd
                           ? ServeAlone(options, modules, host, account, root, notifier)
                           : ServeBehindNginx(options, modules, host, account, root,
                                              options.pageDir.empty() ? defaultPageDir : options.pageDir,
                                              descriptors.soft, notifier);
    host.sessions.Flush(host.settings.Read());
    if (status == kStopped) LogLine("stopped");
    return status;
}

}  // namespace

int RunServe(const std::vector<std::string>& args, ApiGateway& gateway, const std::string& defaultPageDir) {
    SystemdNotifySink sink;
    ServiceNotifier notifier(sink, ::getpid());
    int status = kCannotStart;
    const tav_support::StatusOr<ServeOptions> options = ParseServeArguments(args);
    if (!options.ok()) {
        LogLine(options.status().message());
        status = kBadArguments;
    } else {
        try {
            status = Serve(*options, gateway, defaultPageDir, notifier);
        } catch (const std::exception& failure) {
            LogLine(std::string("serve cannot go on: ") + failure.what());
        }
    }
    // The line a failure wrote last on standard error is its reason; the
    // journal holds that line too.
    if (status != kStopped) notifier.Failed(LastLogLine());
    return status;
}

}  // namespace web

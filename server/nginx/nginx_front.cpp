#include "server/nginx/nginx_front.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "server/nginx/accepted_settings.h"
#include "server/nginx/httpd_paths.h"
#include "server/nginx/page_copy.h"
#include "server/nginx/process/command.h"
#include "server/nginx/process/control_client.h"
#include "server/nginx/process/old_workers.h"
#include "server/nginx/stored_settings.h"
#include "server/nginx/tls_pair.h"
#include "support/files/file_io.h"
#include "support/files/held_path.h"

namespace httpd {
namespace {

// nginx.conf and the policy snippets: read by the master, which runs as the
// user that starts the front.
constexpr mode_t kConfigMode = 0644;

using std::chrono::milliseconds;
using std::chrono::seconds;

const size_t kMessageLimit = 2000;

// An nginx log line without its time and process ids: "2026/01/02 03:04:05
// [emerg] 12#12: bind() ..." reads "[emerg] bind() ...", and so does the
// same report on standard error, "nginx: [emerg] bind() ...".
std::string WithoutLogPrefix(const std::string& line) {
    if (line.rfind("nginx: [", 0) == 0) return line.substr(7);
    const size_t level = line.find(" [");
    const size_t ids = line.find(": ", level == std::string::npos ? 0 : level);
    if (level == std::string::npos || level != 19 || ids == std::string::npos) return line;
    const size_t levelEnd = line.find("] ", level);
    if (levelEnd == std::string::npos || levelEnd > ids) return line;
    return line.substr(level + 1, levelEnd - level) + " " + line.substr(ids + 2);
}

// The lines of text that report a problem ([emerg], [alert], [crit],
// [error]), or its last lines when none does, each once, joined into one
// message.
std::string Notable(const std::string& text) {
    std::vector<std::string> lines;
    std::vector<std::string> problems;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = WithoutLogPrefix(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        lines.push_back(line);
        for (const char* level : {"[emerg]", "[alert]", "[crit]", "[error]"}) {
            if (line.find(level) != std::string::npos) {
                if (std::find(problems.begin(), problems.end(), line) == problems.end())
                    problems.push_back(line);
                break;
            }
        }
    }
    const std::vector<std::string>& chosen = problems.empty() ? lines : problems;
    std::string message;
    for (size_t i = chosen.size() > 5 ? chosen.size() - 5 : 0; i < chosen.size(); ++i) {
        if (!message.empty()) message += "; ";
        message += chosen[i];
    }
    if (message.size() > kMessageLimit) message = message.substr(0, kMessageLimit) + "...";
    return message.empty() ? "nginx wrote nothing about it" : message;
}

std::string TrimTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool FitsUnixSocket(const std::string& path) { return path.size() < sizeof(sockaddr_un::sun_path); }

bool SyncFolder(const std::string& folder) {
    tav_support::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

// Removes the policy files of every generation but keep.
void RemoveOtherPolicies(const std::string& confDir, const std::string& keep) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(confDir.c_str()), ::closedir);
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const std::string path = confDir + "/" + name;
        if (name.rfind("policy-", 0) == 0 && path != keep) stale.push_back(path);
    }
    for (const std::string& path : stale) ::unlink(path.c_str());
}

}  // namespace

NginxFront::NginxFront(NginxFrontOptions options, tav_net::ListenAddress listen)
    : options_(std::move(options)),
      listen_(std::move(listen)),
      paths_(options_.root),
      relay_(options_.logFd, "nginx: ") {
    if (options_.upstreamSocket.empty()) options_.upstreamSocket = paths_.upstreamSocket;
}

tav_support::StatusOr<std::unique_ptr<NginxFront>> NginxFront::Start(NginxFrontOptions options) {
    using tav_support::Status;
    options.root = TrimTrailingSlashes(options.root);
    if (options.root.empty() || options.root[0] != '/')
        return Status::Error("the root folder must be an absolute path, not \"" + options.root + "\"");
    // nginx must be told its port: the system's choice (port 0) is for a
    // server that listens by itself.
    const tav_support::StatusOr<tav_net::ListenAddress> listen =
        tav_net::ListenAddress::Parse(options.listen);
    if (!listen.ok() || listen->Port() == 0) {
        return Status::Error("the listen address \"" + PrintableText(options.listen) +
                             "\" is not IPv4:PORT or [IPv6]:PORT with a port of 1 to 65535");
    }
    if (options.pageDir.empty()) return Status::Error("no folder of the admin page was given");
    std::unique_ptr<NginxFront> front(new NginxFront(std::move(options), *listen));
    Status started = front->Prepare();
    if (started.ok()) started = front->Launch();
    if (!started.ok()) return started;  // the front goes, and with it any nginx it started
    return front;
}

tav_support::Status NginxFront::Prepare() {
    using tav_support::Status;
    const std::optional<std::string> nginx = FindProgram(options_.nginxProgram);
    if (!nginx) {
        return Status::Error(
            "nginx (\"" + options_.nginxProgram +
            "\") was not found on PATH, /usr/sbin or /sbin: install the Debian package nginx");
    }
    nginxPath_ = *nginx;
    tav_support::StatusOr<std::optional<WorkerAccount>> account = WorkerAccountForThisProcess();
    if (!account.ok()) return account.status();
    account_ = std::move(account).value();

    // Every folder nginx uses is this process's own, opened without
    // following a symlink: nginx's master, run as root, opens the files in
    // them by name.
    const struct {
        const std::string& path;
        mode_t mode;
        bool shared;  // reached by the workers
    } folders[] = {
        {paths_.runDir, 0710, true},
        {paths_.httpdDir, 0710, true},
        {paths_.confDir, 0700, false},
        {paths_.tlsDir, 0700, false},
    };
    for (const auto& folder : folders) {
        const Status made =
            MakeSharedFolder(Rooted(paths_.root, folder.path), ModeForWorkers(folder.mode, account_),
                             folder.shared ? account_ : std::nullopt);
        if (!made.ok()) return made;
    }
    if (account_) {
        const Status passing = LetWorkersPass(paths_.root, *account_);
        if (!passing.ok()) return passing;
    }

    lock_ = std::make_unique<tav_support::FileLock>(Rooted(paths_.root, paths_.lockFile), 0600,
                                                    tav_support::LockWait::Fail);
    if (lock_->Error() == EWOULDBLOCK) {
        return Status::Error(
            "another web host runs nginx on the root " + paths_.root + " (" + paths_.lockFile + " is held)",
            EWOULDBLOCK);
    }
    if (!lock_->IsHeld()) {
        return Status::Error("cannot open " + paths_.lockFile + ": " +
                                 tav_support::FileErrorCategory().message(lock_->Error()),
                             lock_->Error());
    }
    const Status files = PrepareNginxFiles();
    if (!files.ok()) return files;
    for (const std::string* socket : {&paths_.controlSocket, &options_.upstreamSocket}) {
        if (!FitsUnixSocket(*socket))
            return Status::Error("the socket path " + *socket + " is too long for a Unix socket");
    }

    // What the machine calls itself, read once: the certificate made at a
    // first start and the names a Host may give hold the same.
    const tav_net::MachineIdentity machine = tav_net::ThisMachine(listen_.IsWildcard());
    const Status tls = EnsureTlsPair(paths_.certFile, paths_.keyFile, listen_, machine, options_.serverNames,
                                     options_.opensslProgram);
    if (!tls.ok()) return tls;
    const Status named = FindNames(machine);
    if (!named.ok()) return named;
    const Status page = CopyPage(options_.pageDir, paths_.wwwDir, account_);
    if (!page.ok()) return page;

    struct stat info {};
    const bool socketExists = ::stat(options_.upstreamSocket.c_str(), &info) == 0;
    if (socketExists) {
        const Status shared =
            ShareWithWorkers(options_.upstreamSocket, ModeForWorkers(0660, account_), account_);
        if (!shared.ok()) return shared;
    }
    if (account_) {
        std::vector<std::pair<std::string, int>> needed = {
            {paths_.tempDir, X_OK},
            {paths_.wwwDir, R_OK | X_OK},
            {ParentFolder(options_.upstreamSocket), X_OK},
        };
        if (socketExists) needed.emplace_back(options_.upstreamSocket, W_OK);
        return FirstUnreachable(*account_, needed);
    }
    return Status::Ok();
}

tav_support::Status NginxFront::PrepareNginxFiles() {
    using tav_support::Status;
    // The temporary folder is made afresh: what a run before left there (the
    // workers own its subfolders) is no part of this one. The lock says no
    // nginx of this root uses it now.
    std::error_code error;
    std::filesystem::remove_all(paths_.tempDir, error);
    if (error) return Status::FromErrno("cannot remove the old " + paths_.tempDir, error.value());
    const Status temp =
        MakeSharedFolder(Rooted(paths_.root, paths_.tempDir), ModeForWorkers(0710, account_), account_);
    if (!temp.ok()) return temp;
    // nginx's master opens its pid file by name, following symlinks, with
    // root's rights when it runs as root: it is made here first as a regular
    // file of this process's own, so it opens no path someone else put there.
    // nginx opens no other file to write: its error log is its standard
    // error, and it keeps no access log.
    return tav_support::PrepareOwnFile(Rooted(paths_.root, paths_.pidFile), 0644);
}

tav_support::Status NginxFront::FindNames(const tav_net::MachineIdentity& machine) {
    names_ = tav_net::HostNames::For(listen_, machine);
    // A certificate openssl cannot read adds no name; nginx's check of the
    // config that follows refuses it and says why, in nginx's own words.
    const tav_support::StatusOr<std::vector<std::string>> certified =
        CertificateNames(paths_.certFile, options_.opensslProgram);
    // A name of the certificate that is no host name (a stray DNS entry) is
    // left out: a Host can never match it anyway.
    if (certified.ok()) {
        for (const std::string& name : *certified) names_.Add(name);
    }
    for (const std::string& name : options_.serverNames) {
        if (!names_.Add(name))
            return tav_support::Status::Error("the server name \"" + PrintableText(name) +
                                              "\" is not a host name or address");
    }
    return tav_support::Status::Ok();
}

NginxDeployment NginxFront::DeploymentFor(std::uint64_t generation) const {
    NginxDeployment d(listen_);
    d.pidFile = paths_.pidFile;
    d.tempDir = paths_.tempDir;
    d.certFile = paths_.certFile;
    d.keyFile = paths_.keyFile;
    d.upstreamSocket = options_.upstreamSocket;
    d.controlSocket = paths_.controlSocket;
    d.wwwDir = paths_.wwwDir;
    d.policyFile = paths_.PolicyFile(generation);
    if (account_) {
        d.workerUser = account_->user;
        d.workerGroup = account_->group;
    }
    d.workerProcesses = options_.workerProcesses;
    if (options_.descriptorLimit > 0 && options_.upstreamConnections > 0) {
        d.workerConnections = WorkerConnectionsFor(options_.descriptorLimit, options_.upstreamConnections,
                                                   options_.workerProcesses);
    }
    d.workerShutdownSeconds = options_.workerShutdownSeconds;
    d.generation = generation;
    d.serverNames = names_.Names();
    d.strictTransportSecurity = !IsCertificateMadeByServe(paths_.certFile);
    return d;
}

tav_support::StatusOr<std::string> NginxFront::WriteAndCheck(const HttpdSettings& settings,
                                                             std::uint64_t generation) {
    using tav_support::Status;
    const NginxDeployment deployment = DeploymentFor(generation);
    const tav_support::StatusOr<RenderedConfig> rendered = RenderNginxConfig(settings, deployment);
    if (!rendered.ok())
        return rendered.status().Prefixed("the stored settings cannot go into nginx's config");
    if (!tav_support::ReplaceFileAtomically(Rooted(paths_.root, deployment.policyFile), rendered->policyText,
                                            kConfigMode) ||
        !tav_support::ReplaceFileAtomically(Rooted(paths_.root, paths_.newMainConf), rendered->mainText,
                                            kConfigMode)) {
        const int code = errno;
        ::unlink(deployment.policyFile.c_str());
        return Status::FromErrno("cannot write the new config in " + paths_.confDir, code);
    }
    const CommandResult check = RunCommand(
        {nginxPath_, "-q", "-t", "-p", paths_.httpdDir + "/", "-e", "stderr", "-c", paths_.newMainConf});
    if (!check.Succeeded()) {
        // nginx's own words go to the operator as its other lines do.
        relay_.PassLines(check.output);
        ::unlink(deployment.policyFile.c_str());
        ::unlink(paths_.newMainConf.c_str());
        return Status::Error("nginx refused the config (" + DescribeWaitStatus(check.waitStatus) +
                             "): " + Notable(check.output));
    }
    // What nginx took is what a later start falls back to; a copy not kept
    // costs only that fallback, so the config goes on.
    const Status kept = AcceptedSettingsFile(paths_).Save(settings);
    if (!kept.ok()) syslog(LOG_WARNING, "nginx front: %s", kept.message().c_str());
    return rendered->mainText;
}

std::string StartFallback::Line() const {
    const std::string what =
        config == "last accepted"
            ? "the last config nginx accepted"
            : "the strictest policy (no trusted proxy, frames from the same origin only, "
              "the Content-Security-Policy header on)";
    return "nginx starts with " + what + ", not with the stores: " + why;
}

tav_support::StatusOr<std::string> NginxFront::CheckStartConfig(std::uint64_t generation,
                                                                HttpdSettings& settings) {
    tav_support::StatusOr<HttpdSettings> stored = ReadStoredSettings(paths_.root);
    tav_support::Status refused =
        stored.status().Prefixed("the stored settings cannot go into nginx's config");
    if (stored.ok()) {
        tav_support::StatusOr<std::string> mainText = WriteAndCheck(*stored, generation);
        if (mainText.ok()) {
            settings = std::move(stored).value();
            return mainText;
        }
        refused = mainText.status();
    }
    // A start never waits for a hand edit: the stores' config refused, nginx
    // serves what it last accepted, else the strictest policy. Either
    // refused too (a certificate nginx cannot load), the stores' reason
    // stands.
    const tav_support::StatusOr<std::optional<HttpdSettings>> kept = AcceptedSettingsFile(paths_).Load();
    std::vector<std::pair<HttpdSettings, const char*>> fallbacks;
    if (kept.ok() && kept->has_value()) {
        fallbacks.emplace_back(**kept, "last accepted");
    } else if (!kept.ok()) {
        syslog(LOG_WARNING, "nginx front: %s", kept.status().message().c_str());
    }
    fallbacks.emplace_back(StrictestSettings(), "strictest");
    for (const auto& fallback : fallbacks) {
        tav_support::StatusOr<std::string> mainText = WriteAndCheck(fallback.first, generation);
        if (!mainText.ok()) continue;
        settings = fallback.first;
        startFallback_ = StartFallback{fallback.second, refused.message()};
        syslog(LOG_WARNING, "nginx front: %s", startFallback_.Line().c_str());
        return mainText;
    }
    return refused;
}

tav_support::Status NginxFront::Launch() {
    using tav_support::Status;
    const std::uint64_t generation = ++lastGeneration_;
    HttpdSettings started;
    tav_support::StatusOr<std::string> mainText = CheckStartConfig(generation, started);
    if (!mainText.ok()) return mainText.status();
    if (::rename(paths_.newMainConf.c_str(), paths_.mainConf.c_str()) != 0) {
        const int code = errno;
        return Status::FromErrno("cannot put " + paths_.mainConf + " in place", code);
    }
    SyncFolder(paths_.confDir);
    RemoveOtherPolicies(paths_.confDir, paths_.PolicyFile(generation));
    // A killed nginx leaves its socket file behind, and nginx will not bind
    // over it. The lock says no nginx of this root runs now.
    ::unlink(paths_.controlSocket.c_str());

    const std::uint64_t linesBefore = recentLines_.Mark();
    tav_support::StatusOr<std::unique_ptr<SupervisedChild>> master = SupervisedChild::Start(
        {nginxPath_, "-p", paths_.httpdDir + "/", "-e", "stderr", "-c", paths_.mainConf, "-g", "daemon off;"},
        [this](const std::string& line) { OnNginxLine(line); });
    if (!master.ok()) return master.status().Prefixed("nginx could not be started");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        master_ = std::move(master).value();
        masterPid_ = master_->Pid();
    }
    const bool serving = WaitForGeneration(generation, options_.startTimeout);
    const auto lastWords = [&] { return Notable(recentLines_.Since(linesBefore)); };
    if (!serving && master_->HasExited()) {
        return Status::Error("nginx stopped at start (" + DescribeWaitStatus(master_->ExitStatus()) +
                             "): " + lastWords());
    }
    if (!serving) {
        return Status::Error("nginx did not serve within " + std::to_string(options_.startTimeout.count()) +
                             " ms: " + lastWords());
    }
    if (!master_->NotifyExit([this](int waitStatus) { OnChildExit(waitStatus); })) {
        return Status::Error("nginx stopped right after it started (" +
                             DescribeWaitStatus(master_->ExitStatus()) + "): " + lastWords());
    }
    std::lock_guard<std::mutex> state(stateMutex_);
    settings_ = std::move(started);
    mainText_ = std::move(mainText).value();
    generation_ = generation;
    checkedSettings_ = settings_;
    checkedText_ = mainText_;
    checkedGeneration_ = generation_;
    return Status::Ok();
}

bool NginxFront::WaitForGeneration(std::uint64_t generation, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (master_->HasExited()) return false;
        if (QueryGeneration(paths_.controlSocket, milliseconds(1000)) == generation) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
}

ReloadResult NginxFront::Fail(const std::string& message) {
    syslog(LOG_ERR, "nginx front: reload failed, the running config stays: %s", message.c_str());
    ReloadResult result;
    result.status = ReloadResult::Status::Failed;
    result.generation = Generation();
    result.message = message;
    return result;
}

ReloadResult NginxFront::Reload(ReloadWhen when) {
    const CheckResult checked = Check(when);
    switch (checked.status) {
        case CheckResult::Status::Unchanged: {
            ReloadResult unchanged;
            unchanged.status = ReloadResult::Status::Unchanged;
            unchanged.generation = checked.generation;
            return unchanged;
        }
        case CheckResult::Status::Refused:
        case CheckResult::Status::Unavailable:
            return Fail(checked.message);
        case CheckResult::Status::Checked:
            break;
    }
    return Apply(checked.generation);
}

CheckResult NginxFront::Check(ReloadWhen when) {
    CheckResult result;
    std::lock_guard<std::mutex> checking(checkMutex_);
    if (stopping_) {
        result.message = "nginx is stopping";
        return result;
    }
    if (masterPid_ < 0) {
        result.message = "nginx is not running";
        return result;
    }
    const tav_support::StatusOr<HttpdSettings> stored = ReadStoredSettings(paths_.root);
    if (!stored.ok()) {
        result.status = CheckResult::Status::Refused;
        result.message = "the stored settings cannot go into nginx's config: " + stored.status().message();
        return result;
    }
    if (when == ReloadWhen::IfChanged) {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (*stored == checkedSettings_) {
            result.status = CheckResult::Status::Unchanged;
            result.generation = checkedGeneration_;
            return result;
        }
    }
    const std::uint64_t generation = ++lastGeneration_;
    tav_support::StatusOr<std::string> mainText = WriteAndCheck(*stored, generation);
    if (!mainText.ok()) {
        result.status = CheckResult::Status::Refused;
        result.message = mainText.status().message();
        return result;
    }
    // The load writes the checked text in place itself: a check that follows
    // may write this file again while a load runs.
    ::unlink(paths_.newMainConf.c_str());
    std::lock_guard<std::mutex> state(stateMutex_);
    checkedSettings_ = *stored;
    checkedText_ = std::move(mainText).value();
    checkedGeneration_ = generation;
    result.status = CheckResult::Status::Checked;
    result.generation = generation;
    return result;
}

ReloadResult NginxFront::Apply(std::uint64_t generation) {
    std::unique_lock<std::mutex> state(stateMutex_);
    for (;;) {
        ReloadResult result;
        result.generation = generation_;
        if (generation_ >= generation) {
            result.status = ReloadResult::Status::Reloaded;
            return result;
        }
        if (failedThrough_ >= generation) {
            result.message = failedWhy_;  // the load that failed sent it to syslog
            return result;
        }
        if (!loading_) break;
        stateChanged_.wait(state);
    }
    // This thread loads the newest checked config, for every caller that
    // waits for it or for an older one.
    loading_ = true;
    const std::uint64_t target = checkedGeneration_;
    const std::string text = checkedText_;
    const HttpdSettings settings = checkedSettings_;
    const std::string running = mainText_;
    const std::uint64_t previous = generation_;
    state.unlock();
    const tav_support::Status loaded = LoadChecked(target, text, running);
    if (!loaded.ok())
        syslog(LOG_ERR, "nginx front: reload failed, the running config stays: %s", loaded.message().c_str());
    state.lock();
    loading_ = false;
    if (loaded.ok()) {
        // The policies of the configs skipped over and of the one replaced.
        for (std::uint64_t old = previous; old < target; ++old) ::unlink(paths_.PolicyFile(old).c_str());
        settings_ = settings;
        mainText_ = text;
        generation_ = target;
    } else {
        for (std::uint64_t old = previous + 1; old <= target; ++old) ::unlink(paths_.PolicyFile(old).c_str());
        failedThrough_ = target;
        failedWhy_ = loaded.message();
        // The next check compares with what nginx serves, so stores that
        // render the config that failed to load are tried again.
        if (checkedGeneration_ == target) {
            checkedSettings_ = settings_;
            checkedText_ = mainText_;
            checkedGeneration_ = generation_;
        }
    }
    stateChanged_.notify_all();
    ReloadResult result;
    result.generation = generation_;
    result.status = loaded.ok() ? ReloadResult::Status::Reloaded : ReloadResult::Status::Failed;
    result.message = loaded.ok() ? std::string() : loaded.message();
    return result;
}

tav_support::Status NginxFront::LoadChecked(std::uint64_t generation, const std::string& mainText,
                                            const std::string& runningText) {
    using tav_support::Status;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return Status::Error("nginx is stopping");
    if (!master_ || master_->HasExited()) return Status::Error("nginx is not running");
    if (!tav_support::ReplaceFileAtomically(Rooted(paths_.root, paths_.mainConf), mainText, kConfigMode))
        return Status::FromErrno("cannot put " + paths_.mainConf + " in place");
    SyncFolder(paths_.confDir);

    const std::uint64_t linesBefore = recentLines_.Mark();
    const std::vector<pid_t> oldWorkers = ChildrenOf(master_->Pid());
    const auto reloadStart = std::chrono::steady_clock::now();
    if (!master_->Signal(SIGHUP) || !WaitForGeneration(generation, options_.reloadTimeout)) {
        // nginx keeps its old workers when it cannot load a config; the file
        // on disk goes back to what they serve with.
        tav_support::ReplaceFileAtomically(Rooted(paths_.root, paths_.mainConf), runningText, kConfigMode);
        if (master_->HasExited()) return Status::Error("nginx stopped during the reload");
        return Status::Error("nginx did not take the new config within " +
                             std::to_string(options_.reloadTimeout.count()) +
                             " ms: " + Notable(recentLines_.Since(linesBefore)));
    }
    // The new workers serve; the answer that reported the change must not be
    // followed by a connection that an old worker takes with the old config.
    const auto waited =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - reloadStart);
    if (!WaitUntilNoneListens(oldWorkers, listen_.Port(),
                              options_.reloadTimeout - std::min(waited, options_.reloadTimeout))) {
        syslog(LOG_WARNING, "nginx front: old workers still accept connections after the reload");
    }
    return Status::Ok();
}

void NginxFront::OnChildExit(int waitStatus) {
    if (stopping_ || !options_.onUnexpectedExit) return;
    // The watching thread has read nginx's pipe to its end before it calls.
    options_.onUnexpectedExit("nginx ended unexpectedly (" + DescribeWaitStatus(waitStatus) +
                              "): " + Notable(recentLines_.All()));
}

void NginxFront::OnNginxLine(const std::string& line) {
    recentLines_.Add(line);
    relay_.Pass(line);
}

void NginxFront::Stop() {
    std::lock_guard<std::mutex> stopping(stopMutex_);
    SupervisedChild* master = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!master_) return;
        stopping_ = true;
        master_->CancelNotify();
        master = master_.get();
    }
    // QUIT: stop accepting, finish what is in flight. nginx's own
    // worker_shutdown_timeout bounds the workers; the master gets a little
    // more, then a fast stop, then the end. The wait holds no lock a Reload
    // takes: a request in flight may call Reload before it is answered, and
    // nginx waits for that answer.
    master->Signal(SIGQUIT);
    if (!master->WaitForExit(seconds(options_.workerShutdownSeconds + 5))) {
        master->Signal(SIGTERM);
        if (!master->WaitForExit(seconds(5))) master->Signal(SIGKILL);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    master_.reset();  // reaps it, and kills whatever is left of its process group
    masterPid_ = -1;
    ::unlink(paths_.controlSocket.c_str());
}

NginxFront::~NginxFront() { Stop(); }

std::uint64_t NginxFront::Generation() const {
    std::lock_guard<std::mutex> state(stateMutex_);
    return generation_;
}

pid_t NginxFront::MasterPid() const { return masterPid_; }

uid_t NginxFront::WorkersUid() const { return account_ ? account_->uid : ::geteuid(); }

}  // namespace httpd

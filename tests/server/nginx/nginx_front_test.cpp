// The nginx front through real nginx on loopback ports and a temporary root,
// with a stand-in upstream on the Unix socket and curl as the client: what
// nginx serves and proxies, the policy headers of every answer in each state
// of the settings, the client address realip computes, checked and graceful
// reloads (also under load), nginx's end noticed, and start-up failures that
// leave no process behind.
#include "server/nginx/nginx_front.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "tests/server/nginx/front_harness.h"
#include "tests/testing/json_helpers.h"
#include "tests/testing/temp_root.h"

namespace httpd {
namespace {

using httpd_test::BackgroundProgram;
using httpd_test::Fetch;
using httpd_test::HttpAnswer;
using httpd_test::ProgramOnPath;
using httpd_test::Request;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::TempRoot;

// The policy expected when framing is not restricted; tests append a frame-ancestors part to it.
// Header values are compared whole, so a changed order or wording on nginx's side fails them.
const std::string kBase = "default-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'";
const char kIndex[] = "<!doctype html><title>admin</title>\n";

// What onUnexpectedExit was told, for a test to wait on.
class ExitRecord {
public:
    // The lock lets the report come from another thread than the one the test waits on.
    void Add(const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(why);
        changed_.notify_all();
    }
    bool WaitForOne(milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before sleeping, so a message added before the call counts at
        // once. The result is false if the timeout passes with none.
        return changed_.wait_for(lock, timeout, [this] { return !messages_.empty(); });
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the lock, so the caller can read it while more messages
        // arrive.
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
};

// Gives each test its own root, upstream and port but does not start the front. A test can
// therefore write settings, rules or proxies first and have StartFront pick them up.
class NginxFrontTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without nginx the test is skipped rather than failed, and nothing has been started yet
        // at this point.
        if (ProgramOnPath("nginx").empty()) {
            GTEST_SKIP() << "nginx is not installed; the test command installs it through scripts/deps.sh";
        }
        root.Write("page/index.html", kIndex);
        root.Write("page/js/app.js", "document.title = 'admin';\n");
        // Lies in the page folder on purpose, so tests can show that a name with a leading dot is
        // neither copied nor served.
        root.Write("page/.draft.html", "not for serving\n");
        const std::string python = ProgramOnPath("python3");
        ASSERT_FALSE(python.empty()) << "python3 runs the stand-in upstream";
        // The upstream puts its socket in this folder before the front runs, so the folder cannot
        // be left for the front to make.
        ASSERT_EQ(::mkdir(root.File("run").c_str(), 0700), 0);
        upstream = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{python, HTTPD_TEST_DIR "/upstream.py", root.File("run/apihost.sock")});
        // Waits until the upstream reports itself ready, so that the first proxied request of a
        // test does not race its start.
        ASSERT_TRUE(upstream->WaitForLine("ready", seconds(20))) << "the stand-in upstream did not start";
        // Kept for the whole test, so a front started again listens where the first one did and
        // Get still finds it.
        port = httpd_test::FreePort();
    }

    // Describes a start that should work; failure tests change one option of the result. The
    // callback holds this fixture's exits, which is declared before front and so outlives it.
    NginxFrontOptions Options() {
        NginxFrontOptions options;
        options.root = root.Path();
        options.listen = "127.0.0.1:" + std::to_string(port);
        options.pageDir = root.File("page");
        options.workerShutdownSeconds = 5;
        options.onUnexpectedExit = [this](const std::string& why) { exits.Add(why); };
        return options;
    }

    // Reads the stores as they are at the time of the call. It can be called again once front has
    // been reset, on the same root and port.
    void StartFront() {
        tav_support::StatusOr<std::unique_ptr<NginxFront>> started = NginxFront::Start(Options());
        ASSERT_TRUE(started.ok()) << started.status().message();
        front = std::move(started).value();
    }

    // The certificate the front uses is also the authority handed to curl, so a request succeeds
    // only while nginx presents one this file vouches for.
    std::string CaFile() const { return root.File("etc/httpd/tls/cert.pem"); }

    HttpAnswer Get(const std::string& path) {
        Request request;
        request.path = path;
        return Fetch(port, CaFile(), request);
    }

    // WriteSettings(true, false) writes check_frame_options="yes" and csp_header_option="no", each
    // on its own line.
    void WriteSettings(bool frameBlocking, bool cspHeader) {
        root.Write("etc/system.conf", std::string("check_frame_options=\"") + (frameBlocking ? "yes" : "no") +
                                          "\"\ncsp_header_option=\"" + (cspHeader ? "yes" : "no") + "\"\n");
    }

    void WriteRule(const std::vector<std::string>& sources) {
        // The explicit array type matters for an empty list: it is written as [] instead of null.
        Json::Value list(Json::arrayValue);
        for (const std::string& source : sources) list.append(source);
        Json::Value rule;
        rule["rule"]["frame-ancestors"] = list;
        root.Write("etc/csp/IframeWhitelist.json", rule.toStyledString());
    }

    // Writes a bare JSON array of addresses or ranges. Malformed entries go in unchanged, which
    // the refusal tests rely on.
    void WriteProxies(const std::vector<std::string>& proxies) {
        Json::Value list(Json::arrayValue);
        for (const std::string& proxy : proxies) list.append(proxy);
        root.Write("etc/httpd/trusted_proxies.json", list.toStyledString());
    }

    // A file of size bytes under the root, for request bodies.
    std::string BodyFile(const std::string& name, size_t size) {
        const std::string path = root.File(name);
        std::ofstream out(path, std::ios::binary);
        // Writing in blocks of 1 MiB keeps memory small. A size of 64 MiB + 1 takes 64 full blocks
        // and one of a single byte.
        const std::string block(1 << 20, 'x');
        for (size_t left = size; left > 0;) {
            const size_t part = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(part));
            left -= part;
        }
        // The stream is closed when the function returns, so its buffered bytes are on file before
        // curl opens it.
        return path;
    }

    // Waits for the processes of group to be gone; true when they are.
    static bool GroupEnds(pid_t group) {
        // Up to 100 looks, 50 ms apart, give the group about 5 seconds. Zombies do not count as
        // members, so an ended process that nobody has reaped yet does not hold this up.
        for (int i = 0; i < 100; ++i) {
            if (httpd_test::ProcessesInGroup(group).empty()) return true;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }

    TempRoot root;
    std::unique_ptr<BackgroundProgram> upstream;
    int port = 0;
    ExitRecord exits;
    std::unique_ptr<NginxFront> front;  // last: it goes before the upstream and the root
};

// Throws on a body that is not JSON, so callers check the status first to get the clearer message.
Json::Value JsonBody(const HttpAnswer& answer) { return test_support::ParseJsonOrThrow(answer.body); }

TEST_F(NginxFrontTest, ServesThePageAndPassesTheHostPathsToTheSocketOverHttp2) {
    StartFront();
    const HttpAnswer page = Get("/");
    ASSERT_EQ(page.status, 200) << page.curlError;
    // Get leaves http1 false, so this shows that HTTP/2 was really negotiated and not merely
    // offered.
    EXPECT_EQ(page.version, "2");
    EXPECT_EQ(page.body, kIndex);
    EXPECT_EQ(page.All("content-type"), (std::vector<std::string>{"text/html; charset=utf-8"}));
    // Comparing the whole list also fails on a second Server header, such as one passed on from
    // the upstream.
    EXPECT_EQ(page.All("server"), (std::vector<std::string>{"nginx"}));  // no version
    EXPECT_EQ(Get("/js/app.js").status, 200);
    EXPECT_EQ(Get("/.draft.html").status, 404);

    // HTTP/2 carries the host in :authority and HTTP/1.1 in the Host header. The upstream has to
    // see the same host and port from both.
    for (bool http1 : {false, true}) {
        for (const char* path :
             {"/session", "/api/NIMB.Core.Security.TAV/4/get", "/login", "/logout", "/sessions",
              "/sessions/0123456789ab/end", "/events", "/trial", "/account/password"}) {
            Request request;
            request.path = path;
            request.http1 = http1;
            const HttpAnswer answer = Fetch(port, CaFile(), request);
            ASSERT_EQ(answer.status, 200) << path << " " << answer.curlError;
            const Json::Value echoed = JsonBody(answer);
            // The upstream echoes what it received, so this also shows that nginx does not rewrite
            // the path on the way.
            EXPECT_EQ(echoed["path"].asString(), path);
            EXPECT_EQ(echoed["x_forwarded_proto"].asString(), "https");
            // The port too: the host compares Origin, which names it, with this.
            EXPECT_EQ(echoed["host"].asString(), "127.0.0.1:" + std::to_string(port))
                << "HTTP/1.1: " << http1;
        }
    }
    // Other paths are the page's, never the host's.
    EXPECT_EQ(Get("/sessionsx").status, 404);
    // These names extend a host path by one letter. A location that matched by bare prefix would
    // hand them to the upstream.
    EXPECT_EQ(Get("/apix/").status, 404);
    EXPECT_EQ(Get("/trialx").status, 404);
}

TEST_F(NginxFrontTest, NginxsOwnErrorsCarryNoStoreAndTheHeadersOfEveryAnswer) {
    StartFront();
    // A list of one value also checks that the header is not sent twice.
    const std::vector<std::string> noStore = {"no-store"};
    EXPECT_TRUE(Get("/").All("Cache-Control").empty()) << "the page's files may be cached";
    EXPECT_EQ(Get("/session").All("Cache-Control"), noStore);
    // The web-API server is gone: nginx answers itself, 503 for its own 502.
    upstream.reset();
    // Resetting the upstream returned only after the process was reaped, so this request cannot
    // still be answered by it.
    const HttpAnswer gone = Get("/session");
    ASSERT_EQ(gone.status, 503) << gone.curlError;
    // rfind with position 0 tests for a prefix. The wording of the message after the code is left
    // open.
    EXPECT_EQ(gone.body.rfind("{\"ok\":false,\"error\":{\"code\":503,", 0), 0u) << gone.body;
    EXPECT_EQ(gone.All("Content-Type"), (std::vector<std::string>{"application/json"}));
    EXPECT_EQ(gone.All("Cache-Control"), noStore);
    EXPECT_EQ(gone.All("X-Content-Type-Options"), (std::vector<std::string>{"nosniff"}));
    EXPECT_EQ(gone.All("Referrer-Policy"), (std::vector<std::string>{"same-origin"}));
    // Asking for the session fails too: nginx answers 503 (for its own 500) rather than serving
    // without one.
    const HttpAnswer unasked = Get("/api/NIMB.Core.Security.TAV/4/get");
    // Reached by another route than the answer above: an /api/ request first needs the session to
    // be asked for, and that subrequest is what fails here.
    EXPECT_EQ(unasked.status, 503);
    EXPECT_EQ(unasked.All("Cache-Control"), noStore);
}

TEST_F(NginxFrontTest, RunsWorkersUnprivilegedAndKeepsItsFilesUnderTheRoot) {
    StartFront();
    const pid_t master = front->MasterPid();
    // Shows that the pid the front reports is the one nginx wrote for itself, with its newline.
    EXPECT_EQ(root.Read("run/httpd/nginx.pid"), std::to_string(master) + "\n");
    const std::vector<pid_t> workers = httpd_test::ChildrenOf(master);
    ASSERT_EQ(workers.size(), 2u);
    // Started as root, the workers must run as nimb-www; otherwise they keep the user and group of
    // the test.
    long expected = static_cast<long>(::getuid());
    gid_t sharedGroup = ::getgid();
    if (::geteuid() == 0) {
        const passwd* account = ::getpwnam("nimb-www");
        ASSERT_NE(account, nullptr);
        expected = static_cast<long>(account->pw_uid);
        sharedGroup = account->pw_gid;
    }
    for (pid_t worker : workers) EXPECT_EQ(httpd_test::UserOf(worker), expected) << "worker " << worker;

    struct stat info {};
    ASSERT_EQ(::stat(root.File("etc/httpd/tls/key.pem").c_str(), &info), 0);
    // The mask keeps the permission bits along with set-id and sticky bits and drops the file
    // type, so a stray special bit fails too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(root.File("run/httpd/conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // What the workers reach is their group's alone; not as root, nginx runs
    // as this user, and the sockets' folders and the socket are this user's
    // alone.
    const bool asRoot = ::geteuid() == 0;
    // 0710 lets the group pass through a folder without listing it, which is what workers under
    // another account need. The www entries carry group read in both cases.
    const struct {
        const char* path;
        unsigned mode;
    } shared[] = {{"run", asRoot ? 0710u : 0700u},
                  {"run/httpd", asRoot ? 0710u : 0700u},
                  {"run/httpd/tmp", asRoot ? 0710u : 0700u},
                  {"run/apihost.sock", asRoot ? 0660u : 0600u},
                  {"run/httpd/www", 0750},
                  {"run/httpd/www/index.html", 0640}};
    for (const auto& entry : shared) {
        ASSERT_EQ(::stat(root.File(entry.path).c_str(), &info), 0) << entry.path;
        EXPECT_EQ(info.st_mode & 07777, entry.mode) << entry.path;
        // Checked along with the mode, because group bits help the workers only if the group is
        // theirs.
        EXPECT_EQ(info.st_gid, sharedGroup) << entry.path;
    }
    // nginx writes no log file: its log is the front's to pass on.
    EXPECT_FALSE(root.Exists("var/log/httpd"));
    EXPECT_TRUE(root.Exists("run/httpd/www/js/app.js"));
    EXPECT_FALSE(root.Exists("run/httpd/www/.draft.html"));
}

TEST_F(NginxFrontTest, KeepsTheCertificateItMadeAtFirstStart) {
    StartFront();
    const std::string made = root.Read("etc/httpd/tls/cert.pem");
    ASSERT_NE(made.find("BEGIN CERTIFICATE"), std::string::npos);
    // Stopping alone is not enough before the second start: the front holds a lock on the root
    // until the object is gone.
    front->Stop();
    front.reset();
    StartFront();
    // A new certificate at every start would break clients that trust the first one, so the file
    // has to be the same byte for byte.
    EXPECT_EQ(root.Read("etc/httpd/tls/cert.pem"), made);
    EXPECT_EQ(Get("/").status, 200);
}

TEST_F(NginxFrontTest, TakesApiBodiesUpTo64MiBAndOtherBodiesUpTo64KiB) {
    StartFront();
    const auto post = [this](const std::string& path, const std::string& file) {
        Request request;
        request.path = path;
        request.method = "POST";
        request.bodyFile = file;
        return Fetch(port, CaFile(), request);
    };
    // 64 << 10 is 65536 bytes, which is still accepted; the next check sends 65537 and expects
    // 413. The /api/ limit is tried the same way at 67108864 and one byte more.
    const HttpAnswer small = post("/login", BodyFile("64k", 64 << 10));
    ASSERT_EQ(small.status, 200) << small.curlError;
    // The count comes from the upstream, so it shows that the body arrived whole and not just that
    // nginx accepted it.
    EXPECT_EQ(JsonBody(small)["body_bytes"].asInt(), 64 << 10);
    EXPECT_EQ(post("/login", BodyFile("64k+1", (64 << 10) + 1)).status, 413);
    // A body this large goes through nginx's temporary files, which the
    // workers must be able to write.
    const HttpAnswer large = post("/api/NIMB.Core.Security.TAV.Proxy/1/set", BodyFile("64m", 64 << 20));
    ASSERT_EQ(large.status, 200) << large.curlError;
    EXPECT_EQ(JsonBody(large)["body_bytes"].asInt(), 64 << 20);
    EXPECT_EQ(post("/api/NIMB.Core.Security.TAV.Proxy/1/set", BodyFile("64m+1", (64 << 20) + 1)).status, 413);
}

// One state of the settings and the exact headers expected from it. An empty expectation means the
// header must be absent, not that it is sent empty.
struct PolicyState {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    bool frameBlocking;
    bool cspHeader;
    std::vector<std::string> sources;
    std::string csp;           // "" for none
    std::string frameOptions;  // "" for none
};

// GoogleTest finds this overload by argument type and prints the name instead of the bytes of the
// struct.
void PrintTo(const PolicyState& c, std::ostream* out) { *out << c.name; }

class PolicyHeaders : public NginxFrontTest, public ::testing::WithParamInterface<PolicyState> {};

TEST_P(PolicyHeaders, AreOnThePageTheProxiedAnswersAndErrorsAlike) {
    const PolicyState& state = GetParam();
    WriteSettings(state.frameBlocking, state.cspHeader);
    // Written in every state, also with blocking off, so that a stored list with no effect is
    // covered.
    WriteRule(state.sources);
    StartFront();
    Request tooLarge;
    tooLarge.path = "/login";
    tooLarge.method = "POST";
    // 100 KiB is above the 64 KiB that /login takes, so nginx answers 413 without the upstream.
    tooLarge.bodyFile = BodyFile("big", 100 << 10);
    // The four requests are made while this array is filled, before the first check runs. They
    // cover a served file, a proxied answer and two errors nginx makes itself.
    const struct {
        const char* what;
        HttpAnswer answer;
        int status;
    } answers[] = {
        {"page", Get("/"), 200},
        {"proxied", Get("/session"), 200},
        {"not found", Get("/missing.html"), 404},
        {"too large", Fetch(port, CaFile(), tooLarge), 413},
    };
    // Turns "" into no values and other text into exactly one, so a header sent twice fails as
    // well as a missing one.
    const auto one = [](const std::string& value) {
        return value.empty() ? std::vector<std::string>() : std::vector<std::string>{value};
    };
    for (const auto& entry : answers) {
        ASSERT_EQ(entry.answer.status, entry.status) << entry.what << " " << entry.answer.curlError;
        // Exactly nginx's own: the upstream's policy headers are hidden.
        EXPECT_EQ(entry.answer.All("Content-Security-Policy"), one(state.csp)) << entry.what;
        EXPECT_EQ(entry.answer.All("X-Frame-Options"), one(state.frameOptions)) << entry.what;
    }
}

// With blocking off the stored sites have no effect. With it on, sites go into frame-ancestors and
// X-Frame-Options is left out, since SAMEORIGIN would contradict them. An empty list allows the
// site itself, which both headers can say. With the policy header off, only SAMEORIGIN remains to
// express blocking, and the sites are not sent.
INSTANTIATE_TEST_SUITE_P(
    States, PolicyHeaders,
    ::testing::Values(
        PolicyState{"CspAloneByDefault", false, true, {"https://app.example.com"}, kBase, ""},
        PolicyState{
            "BlockingWithAnEmptyList", true, true, {}, kBase + "; frame-ancestors 'self'", "SAMEORIGIN"},
        PolicyState{"BlockingWithSites",
                    true,
                    true,
                    {"https://app.example.com", "http://127.0.0.1:18100"},
                    kBase + "; frame-ancestors 'self' https://app.example.com http://127.0.0.1:18100",
                    ""},
        PolicyState{"BlockingWithoutCsp", true, false, {"https://app.example.com"}, "", "SAMEORIGIN"},
        PolicyState{"NoPolicyAtAll", false, false, {}, "", ""}),
    [](const ::testing::TestParamInfo<PolicyState>& info) { return std::string(info.param.name); });

// One connection as nginx sees it and the address the upstream should be told.
struct RealIpRow {
    const char* name;
    const char* peer;
    std::vector<std::string> forwardedFor;  // one header line each
    const char* client;                     // what the upstream is told
};

void PrintTo(const RealIpRow& c, std::ostream* out) { *out << c.name; }

class RealIp : public NginxFrontTest, public ::testing::WithParamInterface<RealIpRow> {};

TEST_P(RealIp, HandsTheUpstreamTheOneComputedClientAddress) {
    WriteProxies({"127.0.0.2", "::1"});
    StartFront();
    const RealIpRow& row = GetParam();
    Request request;
    request.path = "/session";
    request.http1 = true;
    request.sourceAddress = row.peer;
    // Each entry becomes its own header line, which is how two hops that do not merge their lines
    // would arrive.
    for (const std::string& line : row.forwardedFor) request.headers.push_back("X-Forwarded-For: " + line);
    const HttpAnswer answer = Fetch(port, CaFile(), request);
    ASSERT_EQ(answer.status, 200) << answer.curlError;
    const Json::Value received = JsonBody(answer)["x_forwarded_for"];
    // A size of 1 shows that the client's own lines are replaced. Had they been passed on beside
    // the computed one, the upstream would have to choose.
    ASSERT_EQ(received.size(), 1u) << answer.body;
    EXPECT_EQ(received[0].asString(), row.client);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RealIp,
    ::testing::Values(
        RealIpRow{"UntrustedPeerIsIgnored", "127.0.0.1", {"6.6.6.6"}, "127.0.0.1"},
        RealIpRow{"RightmostUntrustedWins", "127.0.0.2", {"1.1.1.1, 9.9.9.9"}, "9.9.9.9"},
        RealIpRow{"TrustedHopsAreSkipped", "127.0.0.2", {"9.9.9.9, 127.0.0.2"}, "9.9.9.9"},
        RealIpRow{"HeaderLinesAreJoined", "127.0.0.2", {"1.1.1.1", "8.8.8.8"}, "8.8.8.8"},
        RealIpRow{"UnparsableRightmostFallsBackToThePeer", "127.0.0.2", {"1.1.1.1, junk"}, "127.0.0.2"},
        // nginx's known hole: when every hop is trusted the leftmost, client-chosen one
        // stands, which is why no trusted range may contain clients.
        RealIpRow{"AllTrustedLeavesTheLeftmost", "127.0.0.2", {"::1, 127.0.0.2"}, "::1"},
        RealIpRow{"APortIsStripped", "127.0.0.2", {"9.9.9.9:1234"}, "9.9.9.9"},
        RealIpRow{"TrustedPeerWithoutHeaderStands", "127.0.0.2", {}, "127.0.0.2"}),
    [](const ::testing::TestParamInfo<RealIpRow>& info) { return std::string(info.param.name); });

TEST_F(NginxFrontTest, TrustsNoForwardedForWithoutStoredProxies) {
    StartFront();
    Request request;
    request.path = "/session";
    // The same address that counts as a proxy in the rows above. With no stored list it is an
    // ordinary client, although it is loopback.
    request.sourceAddress = "127.0.0.2";
    request.headers = {"X-Forwarded-For: 9.9.9.9"};
    const HttpAnswer answer = Fetch(port, CaFile(), request);
    ASSERT_EQ(answer.status, 200) << answer.curlError;
    EXPECT_EQ(JsonBody(answer)["x_forwarded_for"], test_support::ParseJsonOrThrow("[\"127.0.0.2\"]"));
}

TEST_F(NginxFrontTest, ReloadAppliesChangedSettingsAndSkipsUnchangedOnes) {
    StartFront();
    // No settings are stored yet, so this is the default: a content policy that does not limit
    // framing.
    EXPECT_EQ(Get("/").All("Content-Security-Policy"), std::vector<std::string>{kBase});
    EXPECT_EQ(front->Generation(), 1u);

    WriteSettings(true, true);
    WriteRule({"https://app.example.com"});
    ReloadResult result = front->Reload(ReloadWhen::Always);
    ASSERT_TRUE(result.Reloaded()) << result.message;
    EXPECT_EQ(result.generation, 2u);
    HttpAnswer page = Get("/");
    EXPECT_EQ(page.All("Content-Security-Policy"),
              std::vector<std::string>{kBase + "; frame-ancestors 'self' https://app.example.com"});
    // SAMEORIGIN would shut out the site just allowed, so the header is absent although blocking
    // is on.
    EXPECT_TRUE(page.All("X-Frame-Options").empty());

    // Nothing was written since the last reload, so no generation is used up and the running one
    // is reported.
    result = front->Reload(ReloadWhen::IfChanged);
    EXPECT_EQ(result.status, ReloadResult::Status::Unchanged);
    EXPECT_EQ(result.generation, 2u);

    WriteSettings(true, false);
    result = front->Reload(ReloadWhen::IfChanged);
    ASSERT_TRUE(result.Reloaded()) << result.message;
    page = Get("/");
    EXPECT_TRUE(page.All("Content-Security-Policy").empty());
    EXPECT_EQ(page.All("X-Frame-Options"), std::vector<std::string>{"SAMEORIGIN"});
    // The policy file carries its generation in its name. Only the third is left, so the files of
    // generations 1 and 2 were removed after the later loads.
    EXPECT_EQ(root.Entries("run/httpd/conf"), (std::vector<std::string>{"nginx.conf", "policy-3.conf"}));
}

// Each reload checks its own config; the loads of those checked while one
// runs are made together, so a reload may answer with a newer generation
// than its own, never with an older one.
TEST_F(NginxFrontTest, ReloadsFromSeveralThreadsCheckOneAfterTheOtherAndShareLoads) {
    StartFront();
    // Sized before the threads start, so the references they hold stay valid and each thread
    // writes to an element of its own.
    std::vector<ReloadResult> results(4);
    std::vector<std::thread> threads;
    for (ReloadResult& result : results) {
        threads.emplace_back([this, &result] { result = front->Reload(ReloadWhen::Always); });
    }
    // All threads are joined before results is read, which is why the elements need no lock.
    for (std::thread& thread : threads) thread.join();
    std::vector<std::uint64_t> generations;
    for (const ReloadResult& result : results) {
        EXPECT_TRUE(result.Reloaded()) << result.message;
        generations.push_back(result.generation);
    }
    // The start made generation 1 and the four checks make 2 to 5. If three checks finish during
    // the first load, the answers may be 2, 5, 5 and 5.
    for (std::uint64_t generation : generations) {
        EXPECT_GE(generation, 2u);
        EXPECT_LE(generation, 5u);
    }
    // The last config checked has to be loaded by someone, so at least one thread must answer 5.
    EXPECT_EQ(*std::max_element(generations.begin(), generations.end()), 5u);
    EXPECT_EQ(front->Generation(), 5u);
    EXPECT_EQ(root.Entries("run/httpd/conf"), (std::vector<std::string>{"nginx.conf", "policy-5.conf"}));
    EXPECT_EQ(Get("/").status, 200);
}

// A check compares the stores with the newest config checked, not with the
// running one; one load takes the newest checked config for every check
// before it, and the policies of those skipped go.
TEST_F(NginxFrontTest, ConfigsCheckedBeforeALoadAreLoadedTogether) {
    StartFront();
    WriteSettings(true, true);
    WriteRule({"https://a.example"});
    // Checks generation 2 without loading it. The rule is then changed again, so the second check
    // has something new to find.
    const CheckResult first = front->Check(ReloadWhen::IfChanged);
    WriteRule({"https://b.example"});
    const CheckResult second = front->Check(ReloadWhen::IfChanged);
    ASSERT_EQ(first.status, CheckResult::Status::Checked) << first.message;
    ASSERT_EQ(second.status, CheckResult::Status::Checked) << second.message;
    EXPECT_EQ(first.generation, 2u);
    EXPECT_EQ(second.generation, 3u);
    // The stores now match generation 3, which is checked but not running. A comparison with
    // running generation 1 would report a change here.
    const CheckResult again = front->Check(ReloadWhen::IfChanged);
    EXPECT_EQ(again.status, CheckResult::Status::Unchanged);
    EXPECT_EQ(again.generation, 3u);
    // Three checks have run and nginx still serves the config it started with: a check alone has
    // no effect on answers.
    EXPECT_EQ(front->Generation(), 1u);
    EXPECT_EQ(Get("/").All("Content-Security-Policy"), std::vector<std::string>{kBase});

    // Asks for generation 2 and gets 3, because the load takes the newest checked config. The
    // policy names b.example, so the rule written in between is never served.
    const ReloadResult loaded = front->Apply(first.generation);
    ASSERT_TRUE(loaded.Reloaded()) << loaded.message;
    EXPECT_EQ(loaded.generation, 3u);
    EXPECT_EQ(Get("/").All("Content-Security-Policy"),
              std::vector<std::string>{kBase + "; frame-ancestors 'self' https://b.example"});
    // Generation 3 is already running, so this counts as reloaded and makes no new generation.
    const ReloadResult included = front->Apply(second.generation);
    EXPECT_TRUE(included.Reloaded()) << included.message;
    EXPECT_EQ(included.generation, 3u);
    EXPECT_EQ(root.Entries("run/httpd/conf"), (std::vector<std::string>{"nginx.conf", "policy-3.conf"}));
}

TEST_F(NginxFrontTest, ReloadWithARefusedStoreKeepsTheRunningConfig) {
    StartFront();
    const std::string running = root.Read("run/httpd/conf/nginx.conf");
    // These settings are valid and would change the headers. They are written together with the
    // refused list to show that a reload applies all stores or none.
    WriteSettings(true, true);
    // The first range is fine and the second has a space in it. The message must name the bad
    // entry, not just the file.
    WriteProxies({"10.0.0.0/8", "10.1.0.0 /16"});
    const ReloadResult result = front->Reload(ReloadWhen::Always);
    ASSERT_TRUE(result.Failed());
    EXPECT_NE(result.message.find("\"10.1.0.0 /16\" is refused"), std::string::npos) << result.message;
    // A failed reload reports the generation still running, not the one it tried to make.
    EXPECT_EQ(result.generation, 1u);
    EXPECT_EQ(root.Read("run/httpd/conf/nginx.conf"), running);
    // No policy-2.conf is left from the attempt.
    EXPECT_EQ(root.Entries("run/httpd/conf"), (std::vector<std::string>{"nginx.conf", "policy-1.conf"}));
    const HttpAnswer page = Get("/");
    EXPECT_EQ(page.All("Content-Security-Policy"), std::vector<std::string>{kBase});
    EXPECT_TRUE(page.All("X-Frame-Options").empty());
}

TEST_F(NginxFrontTest, ReloadThatNginxRefusesKeepsTheRunningConfigUntilFixed) {
    StartFront();
    const std::string certificate = root.Read("etc/httpd/tls/cert.pem");
    const std::string running = root.Read("run/httpd/conf/nginx.conf");
    // cert.pem is about to be broken and can then no longer serve as curl's authority. This copy
    // lets the test still verify the certificate nginx is running with.
    root.Write("trusted-ca.pem", certificate);
    root.Write("etc/httpd/tls/cert.pem", "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
    WriteSettings(false, false);
    ReloadResult result = front->Reload(ReloadWhen::Always);
    ASSERT_TRUE(result.Failed());
    EXPECT_NE(result.message.find("nginx refused the config"), std::string::npos) << result.message;
    // The text from nginx has to reach the caller, since it names the file to repair.
    EXPECT_NE(result.message.find("cert.pem"), std::string::npos) << result.message;
    EXPECT_EQ(root.Read("run/httpd/conf/nginx.conf"), running);
    EXPECT_EQ(front->Generation(), 1u);
    Request request;
    // nginx read its certificate when it loaded the running config, so the broken file on disk
    // does not affect this connection.
    const HttpAnswer page = Fetch(port, root.File("trusted-ca.pem"), request);
    ASSERT_EQ(page.status, 200) << page.curlError;
    EXPECT_EQ(page.All("Content-Security-Policy"), std::vector<std::string>{kBase});

    root.Write("etc/httpd/tls/cert.pem", certificate);
    result = front->Reload(ReloadWhen::Always);
    ASSERT_TRUE(result.Reloaded()) << result.message;
    // The refused attempt had already taken generation 2, so the next one is 3. Numbers may be
    // skipped but are not used again.
    EXPECT_EQ(result.generation, 3u);
    // The settings written before the failed reload are still stored, so they take effect as soon
    // as the certificate is repaired.
    EXPECT_TRUE(Get("/").All("Content-Security-Policy").empty());
}

TEST_F(NginxFrontTest, ReloadUnderLoadLosesNoRequestOnNewConnectionsOrHttp2Streams) {
    StartFront();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/session";
    // The load client gets this path as its last argument. Creating the file, after the last
    // reload, is the signal to stop and print totals.
    const std::string stop = root.File("stop-load");
    BackgroundProgram load(
        {ProgramOnPath("python3"), HTTPD_TEST_DIR "/load_client.py", url, CaFile(), "4", stop});
    // Reloads start only once the load is running, otherwise the first of them would prove
    // nothing.
    ASSERT_TRUE(load.WaitForLine("running", seconds(20)));
    // One curl sends its requests one after another on an HTTP/2
    // connection, which each reload ends with a GOAWAY. Each line: status,
    // new connections made, header bytes received, curl's exit code.
    const int streams = 1500;
    std::vector<std::string> curl = {
        ProgramOnPath("curl"), "-sS", "--http2", "--rate", "600/s", "--cacert", CaFile()};
    for (int i = 0; i < streams; ++i) {
        // Every URL needs its own -o, or its body would land on standard output among the result
        // lines.
        curl.insert(curl.end(), {"-o", "/dev/null", "-w",
                                 "%{http_code} %{num_connects} %{size_header} %{exitcode}\n", url});
    }
    BackgroundProgram http2(curl);

    milliseconds slowest(0);
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(milliseconds(150));
        // Odd rounds send the content policy and even ones do not, so each reload brings a real
        // change: round 0 turns it off, round 1 on again.
        WriteSettings(false, i % 2 == 1);
        const auto start = std::chrono::steady_clock::now();
        const ReloadResult result = front->Reload(ReloadWhen::Always);
        // Measured for the summary at the end; no limit is checked, since the time depends on the
        // machine.
        slowest = std::max(
            slowest, std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start));
        ASSERT_TRUE(result.Reloaded()) << "reload " << i << ": " << result.message;
    }
    std::this_thread::sleep_for(milliseconds(150));
    // The pause before this lets some requests meet the last config before the load ends.
    root.Write("stop-load", "");
    // Finish waits for the client to print its totals and exit, within 30 seconds.
    const Json::Value totals = test_support::ParseJsonOrThrow(load.Finish(seconds(30)));
    EXPECT_EQ(totals["failed"].asInt(), 0) << totals.toStyledString();
    // Zero failures mean little without enough requests, hence the lower bound.
    EXPECT_GT(totals["ok"].asInt(), 100);
    // Both configs answered while the load ran.
    EXPECT_EQ(totals["policies"], test_support::ParseJsonOrThrow("[\"\", \"" + kBase + "\"]"));

    // nginx 1.22 closes an idle HTTP/2 connection at once when its worker
    // stops (GOAWAY, then close), so a request sent in that instant can fail
    // before any byte of an answer, on the reused connection: the same race
    // as an HTTP/1.1 keep-alive close, which clients retry. That alone is
    // allowed, when the next request, on a new connection, is answered.
    // Anything else is a request lost.
    std::istringstream lines(http2.Finish(seconds(60)));
    std::vector<std::string> results;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("curl: ", 0) != 0) results.push_back(line);  // curl's own message of a failure
    }
    // One line for each request: a missing line would be a request that neither succeeded nor
    // failed visibly.
    ASSERT_EQ(results.size(), static_cast<size_t>(streams));
    int answered = 0;
    int closedUnderIt = 0;
    std::vector<std::string> lost;
    for (size_t i = 0; i < results.size(); ++i) {
        std::istringstream fields(results[i]);
        // "200 0 180 0" is an answer on a reused connection. "000 0 0 56" is a failure on a reused
        // connection before any header byte; curl prints 000 for no status, which reads as 0.
        int status = 0, connects = 0, headerBytes = 0, exitCode = 0;
        fields >> status >> connects >> headerBytes >> exitCode;
        if (status == 200) {
            ++answered;
            continue;
        }
        // curl's exit codes 16, 55 and 56 stand for an HTTP/2 framing error, a failed send and a
        // failed receive. A failure with a new connection or any header bytes does not fit the
        // race and counts as lost.
        const bool closeRace = status == 0 && connects == 0 && headerBytes == 0 &&
                               (exitCode == 16 || exitCode == 55 || exitCode == 56);
        // The trailing space keeps "200 1 " from matching "200 10 ". A failure of the very last
        // request has no successor to vouch for it and counts as lost.
        const bool nextAnswered = i + 1 < results.size() && results[i + 1].rfind("200 1 ", 0) == 0;
        if (closeRace && nextAnswered) {
            ++closedUnderIt;
        } else {
            // The index is kept so that a failure can be placed among the ten reloads.
            lost.push_back(std::to_string(i) + ": " + results[i]);
        }
    }
    EXPECT_TRUE(lost.empty()) << ::testing::PrintToString(lost);
    EXPECT_EQ(answered + closedUnderIt, streams);
    EXPECT_LE(closedUnderIt, 10);  // at most one a reload
    std::cout << "new-connection requests: " << totals["ok"].asInt()
              << ", HTTP/2 requests closed under: " << closedUnderIt << " of " << streams
              << ", slowest reload: " << slowest.count() << " ms\n";
}

TEST_F(NginxFrontTest, ReportsNginxEndingOnItsOwnAndLeavesNoWorkerBehind) {
    StartFront();
    const pid_t master = front->MasterPid();
    // Without this the later check that no worker remains could pass because there never was one.
    ASSERT_FALSE(httpd_test::ChildrenOf(master).empty());
    // SIGKILL gives the master no chance to end its workers, so their end has to come from
    // elsewhere.
    ASSERT_EQ(::kill(master, SIGKILL), 0);
    ASSERT_TRUE(exits.WaitForOne(seconds(10)));
    const std::vector<std::string> messages = exits.Messages();
    // One end must give one report, not one for the master and others for its workers.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("nginx ended unexpectedly (signal 9)"), std::string::npos) << messages[0];
    // The workers share the process group numbered after the master, so they can still be found
    // when the master is gone.
    EXPECT_TRUE(GroupEnds(master));
    // The front object is still there and has to refuse at once instead of signalling a pid that
    // may now belong to another process.
    const ReloadResult result = front->Reload(ReloadWhen::Always);
    EXPECT_TRUE(result.Failed());
    EXPECT_EQ(result.message, "nginx is not running");
}

TEST_F(NginxFrontTest, NginxEndsWhenTheHostIsKilled) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The front must live in a process that can be killed without ending the test, so it is
    // started in a forked child.
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        // The host: starts nginx, says its pid, and waits to be killed.
        ::close(pipeFds[0]);
        tav_support::StatusOr<std::unique_ptr<NginxFront>> started = NginxFront::Start(Options());
        // -1 tells the parent that the start failed, which keeps it from waiting for a pid that
        // never comes.
        const pid_t master = started.ok() ? (*started)->MasterPid() : -1;
        (void)!::write(pipeFds[1], &master, sizeof master);
        // The child must not return from here: it would run the rest of the tests and the
        // fixture's destructors, which end the upstream and belong to the parent.
        for (;;) ::pause();
    }
    ::close(pipeFds[1]);
    pid_t master = -1;
    // Blocks until the child has written the pid or has ended. In the second case it returns 0,
    // because the parent's own write end is closed.
    const ssize_t got = ::read(pipeFds[0], &master, sizeof master);
    ::close(pipeFds[0]);
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    // Checked only after the child was killed and reaped, so a failed check does not leave it
    // paused for good.
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof master));
    ASSERT_GT(master, 0) << "the host could not start nginx";
    const bool ended = GroupEnds(master);
    // A negative pid addresses the whole process group, workers included.
    if (!ended) ::kill(-master, SIGKILL);  // a failing run leaves nothing running either
    EXPECT_TRUE(ended);
}

TEST_F(NginxFrontTest, StopsGracefullyLettingARequestInFlightFinish) {
    StartFront();
    const pid_t master = front->MasterPid();
    BackgroundProgram slow({ProgramOnPath("curl"), "-sS", "-o", "/dev/null", "-w", "%{http_code}\n",
                            "--cacert", CaFile(), "https://127.0.0.1:" + std::to_string(port) + "/api/slow"});
    std::this_thread::sleep_for(milliseconds(500));  // the request is at the upstream now
    // Returns while curl is still owed its answer or after it came; the 200 below shows that the
    // worker was allowed to finish.
    front->Stop();
    EXPECT_EQ(slow.Finish(seconds(10)), "200\n");
    // An end that was asked for must not be reported as unexpected.
    EXPECT_TRUE(exits.Messages().empty());
    EXPECT_TRUE(GroupEnds(master));
    EXPECT_FALSE(root.Exists("run/httpd/control.sock"));
    EXPECT_FALSE(root.Exists("run/httpd/nginx.pid"));
}

TEST_F(NginxFrontTest, AReloadAskedForWhileStoppingFailsAtOnceInsteadOfWaitingForTheStop) {
    StartFront();
    BackgroundProgram slow({ProgramOnPath("curl"), "-sS", "-o", "/dev/null", "-w", "%{http_code}\n",
                            "--cacert", CaFile(), "https://127.0.0.1:" + std::to_string(port) + "/api/slow"});
    std::this_thread::sleep_for(milliseconds(500));  // the request is at the upstream now
    // Written by the stopper thread and read by this one while both run, so it has to be atomic.
    std::atomic<bool> stopped{false};
    std::thread stopper([this, &stopped] {
        front->Stop();
        stopped = true;
    });
    // The stop waits for the slow answer; a reload meanwhile (as the host's request in flight
    // would ask for) must not wait for it. Until the stop has begun, reloads succeed.
    ReloadResult result;
    // The assignment in the condition keeps the last result. The loop ends at the first failure or
    // after 100 tries, 10 ms apart, since the stopper thread may not have begun yet.
    for (int i = 0; i < 100 && !(result = front->Reload(ReloadWhen::Always)).Failed(); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    // Has to be read before the join. Joining waits for the stop to end, after which the flag
    // would be true in any case.
    const bool stopStillWaiting = !stopped;
    stopper.join();
    EXPECT_TRUE(result.Failed());
    // Differs from "nginx is not running", the answer after nginx has ended, so the two states can
    // be told apart.
    EXPECT_EQ(result.message, "nginx is stopping");
    EXPECT_TRUE(stopStillWaiting) << "the reload came back only once the stop was over";
    EXPECT_EQ(slow.Finish(seconds(10)), "200\n");
}

// Each failure to start, by what causes it and the message that names it.
class StartFailure : public NginxFrontTest {
protected:
    // Needs a text that names the cause, so a start failing for another reason does not pass. The
    // process check looks for this test's root in the command line, which keeps other nginx
    // instances on the machine out of it.
    void ExpectStartFails(const NginxFrontOptions& options, const std::string& named) {
        const tav_support::StatusOr<std::unique_ptr<NginxFront>> started = NginxFront::Start(options);
        EXPECT_FALSE(started.ok());
        EXPECT_NE(started.status().message().find(named), std::string::npos) << started.status().message();
        EXPECT_TRUE(httpd_test::NginxProcessesOf(root.Path()).empty());
    }
};

TEST_F(StartFailure, ReportsAListenPortInUse) {
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The same port Options names, held by this socket until the check is over.
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 4), 0);
    ExpectStartFails(Options(), "Address already in use");
    ::close(taken);
}

TEST_F(StartFailure, ReportsNginxMissing) {
    NginxFrontOptions options = Options();
    options.nginxProgram = "nginx-that-is-not-installed";
    ExpectStartFails(options, "was not found on PATH");
}

TEST_F(StartFailure, ReportsABrokenCertificate) {
    // Both files exist, so the front has to use them as they are instead of making its own pair.
    root.Write("etc/httpd/tls/cert.pem", "not a certificate\n");
    root.Write("etc/httpd/tls/key.pem", "not a key\n");
    ExpectStartFails(Options(), "nginx refused the config");
    // A second start looks for the file's name in the message. It also depends on the first failed
    // start having given up its lock on the root.
    ExpectStartFails(Options(), "cert.pem");
}

TEST_F(StartFailure, ReportsAKeyWithoutItsCertificate) {
    root.Write("etc/httpd/tls/key.pem", "a key\n");
    ExpectStartFails(Options(), "cert.pem is missing while");
    // A lone key may be one the administrator still needs, so it must be left untouched and not
    // replaced by a new pair.
    EXPECT_EQ(root.Read("etc/httpd/tls/key.pem"), "a key\n");
}

// A start whose stores render a config nginx refuses serves instead of failing: with the settings
// of the last config nginx accepted when a readable copy is kept, else with the strictest policy.
TEST_F(NginxFrontTest, StartsWithTheLastAcceptedSettingsOrTheStrictestWhenTheStoresAreRefused) {
    const std::string lastAccepted = kBase + "; frame-ancestors 'self' https://kept.example";
    const std::string strictest = kBase + "; frame-ancestors 'self'";
    // Two cases hold something that cannot be used: text that is no JSON, and JSON with just one
    // setting. Both end at the strictest policy, so a partly filled copy is not completed by
    // guessing.
    const struct {
        const char* kept;  // the kept copy at start: "" none, "earlier" the one an earlier start left
        const char* config;
        std::string policy;
    } cases[] = {
        {"", "strictest", strictest},
        {"earlier", "last accepted", lastAccepted},
        {"{\"frame_blocking\":true}", "strictest", strictest},
        {"not json", "strictest", strictest},
    };
    // This first start has good stores. It exists to leave a genuine copy of accepted settings,
    // which the "earlier" case puts back.
    WriteSettings(true, true);
    WriteRule({"https://kept.example"});
    WriteProxies({});
    StartFront();
    // An empty config means the stores themselves were used and nothing was fallen back to.
    EXPECT_TRUE(front->Fallback().config.empty());
    front.reset();  // its lock on the root goes with it
    const std::string earlier = root.Read("run/httpd/accepted-settings.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("kept: ") + c.kept);
        ::unlink(root.File("run/httpd/accepted-settings.json").c_str());
        // The old copy is removed before each case, so that what one start leaves cannot decide
        // the next.
        if (std::string(c.kept) == "earlier") {
            root.Write("run/httpd/accepted-settings.json", earlier);
        } else if (*c.kept != '\0') {
            root.Write("run/httpd/accepted-settings.json", c.kept);
        }
        // Stored: no frame policy at all, and a proxy nginx cannot take.
        WriteSettings(false, false);
        // Had the stores been used, there would be no policy header at all. Seeing either expected
        // policy therefore shows that the fallback was taken as a whole.
        WriteProxies({"10.0.0.0/8;"});
        StartFront();
        EXPECT_EQ(front->Fallback().config, c.config);
        // The reason must name the refused entry, since the front starts and this is where the
        // cause can be read.
        EXPECT_NE(front->Fallback().why.find("the stored trusted proxy \"10.0.0.0/8;\" is refused"),
                  std::string::npos)
            << front->Fallback().why;
        const HttpAnswer page = Get("/");
        EXPECT_EQ(page.All("Content-Security-Policy"), std::vector<std::string>{c.policy});
        front.reset();  // its lock on the root goes with it
    }
}

TEST_F(StartFailure, ReportsABadListenAddressAndAMissingPage) {
    NginxFrontOptions options = Options();
    // A host name is not accepted even when it resolves to loopback; the address has to be written
    // as numbers.
    options.listen = "localhost:8443";
    ExpectStartFails(options, "is not IPv4:PORT or [IPv6]:PORT");
    options.listen = "127.0.0.1:0";  // an address, but nginx must be told its port
    ExpectStartFails(options, "with a port of 1 to 65535");
    // Starts again from good options, so that the missing page folder is the one thing wrong.
    options = Options();
    options.pageDir = root.File("no-page");
    ExpectStartFails(options, "is not a folder");
}

TEST_F(StartFailure, ReportsARootInAFolderClosedToTheWorkers) {
    // 0700 and owned by the user running the test. When that is root, the workers' own account
    // cannot pass through, whatever the modes further down.
    ASSERT_EQ(::mkdir(root.File("closed").c_str(), 0700), 0);
    NginxFrontOptions options = Options();
    options.root = root.File("closed/root");
    if (::geteuid() != 0) {
        // Not root: nginx runs as this user, who may enter the folder.
        const tav_support::StatusOr<std::unique_ptr<NginxFront>> started = NginxFront::Start(options);
        EXPECT_TRUE(started.ok()) << started.status().message();
        return;
    }
    // The message gives both the account and the path it cannot reach, which is what is needed to
    // find the closed folder above it.
    ExpectStartFails(options, "(user nimb-www) cannot reach " + root.File("closed/root/run/httpd/tmp"));
}

TEST_F(StartFailure, RefusesASecondFrontOnTheSameRoot) {
    StartFront();
    NginxFrontOptions options = Options();
    // A free port of its own rules out a port clash, so the shared root is the one reason left for
    // the refusal.
    options.listen = "127.0.0.1:" + std::to_string(httpd_test::FreePort());
    const tav_support::StatusOr<std::unique_ptr<NginxFront>> second = NginxFront::Start(options);
    EXPECT_FALSE(second.ok());
    EXPECT_NE(second.status().message().find("another web host runs nginx"), std::string::npos)
        << second.status().message();
    // The refused start must not have disturbed the first front, its files or its nginx.
    EXPECT_EQ(Get("/").status, 200);
}

// Run as root, the workers' account is one of their own; a missing one is
// named with the command that makes it.
TEST(WorkerAccount, IsNimbWwwWhenRootAndAMissingOneSaysHowToMakeIt) {
    // An account name that should not exist on the machine, so the missing case can be tested
    // whether or not nimb-www was made.
    const tav_support::StatusOr<WorkerAccount> missing = WorkerAccountNamed("nimb-www-absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(
        missing.status().message().find("make it with \"adduser --system --group --no-create-home "
                                        "--home /nonexistent --shell /usr/sbin/nologin nimb-www-absent\""),
        std::string::npos)
        << missing.status().message();
    const tav_support::StatusOr<std::optional<WorkerAccount>> account = WorkerAccountForThisProcess();
    ASSERT_TRUE(account.ok()) << account.status().message();
    // Not being root is no error: the status is ok and the optional is empty, because the workers
    // then run as this same user.
    if (::geteuid() != 0) {
        EXPECT_FALSE(account->has_value());
        return;
    }
    ASSERT_TRUE(account->has_value());
    EXPECT_EQ((*account)->user, "nimb-www");
    EXPECT_EQ((*account)->group, "nimb-www");
}

}  // namespace
}  // namespace httpd

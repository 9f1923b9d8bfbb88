// The web server's settings engine of the stand-in host: the file I/O of the
// trusted-proxy list, which lives in etc/httpd/trusted_proxies.json under
// the root and is replaced crash-safe under an flock. The file's text is
// list_text.h, the grammar of its items cidr.h.
//
// Reading a stored file that is not what Save writes: a missing file means
// nothing is stored. Any other file that list_text::ReadList gives no list for
// (an empty file, a truncated one, another JSON value, a non-string or a
// refused item) is distrusted as a whole and read as the empty list, with a
// warning in the system log. A list that is only partly readable cannot say
// which proxies the administrator meant, and trusting no proxy is the side
// that cannot let a client forge its address. The next Save of a different
// list replaces the file. A file that cannot be read at all (no permission,
// a symlink, a FIFO, a file in a folder's place) is no stored state: reading
// it throws.
#include <sys/types.h>
#include <syslog.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/nimbw3.h"
#include "hostlibs/engine/cidr.h"
#include "hostlibs/engine/list_text.h"
#include "support/files/file_io.h"
#include "support/files/root.h"
#include "support/stored_names.h"

namespace nimbw3 {

struct Engine::Private::Data {
    tav_support::RootedPath listPath;
};

struct TAV::Data {
    explicit Data(Engine held) : engine(std::move(held)) {}
    Engine engine;                       // keeps the engine state alive for the object's lifetime
    std::optional<std::string> pending;  // the taken list, already in its file form
};

namespace {

constexpr const char* kListFile = tav_support::stored::kTrustedProxiesFile;
constexpr const char* kLockFile = tav_support::stored::kTrustedProxiesLockFile;
// The list is read by the web server, which may run as another user.
const mode_t kNewFileMode = 0644;

}  // namespace

Engine::Private::Private() : data_(new Data{tav_support::UnderRoot(kListFile)}) {}

Engine::Private::~Private() = default;

Engine::Engine(boost::shared_ptr<Private> state) : state_(std::move(state)) {
    if (!state_) throw std::invalid_argument("nimbw3::Engine needs an engine state");
}

Engine::~Engine() = default;

TAV::TAV(Engine engine) : data_(new Data(std::move(engine))) {}

TAV::~TAV() = default;

std::vector<std::string> TAV::GetTrustProxyList() const {
    const tav_support::RootedPath& path = data_->engine.state_->data_->listPath;
    std::string content;
    int error = 0;
    switch (tav_support::ReadWholeFile(path, content, error)) {
        case tav_support::ReadResult::Missing:
            return {};
        case tav_support::ReadResult::Failed:
            // Only a missing file means nothing is stored: reading an
            // unreadable list as empty would tell the caller a wrong state.
            throw tav_support::FileReadError(path, error);
        case tav_support::ReadResult::Ok:
            break;
    }
    std::optional<std::vector<std::string>> list = list_text::ReadList(content, &Validator::IsCIDRValid);
    if (!list) {
        syslog(LOG_WARNING, "%s: not a JSON array of valid proxy entries; read as empty",
               path.Display().c_str());
        return {};
    }
    return std::move(*list);
}

bool TAV::SetTrustProxyList(const std::vector<std::string>& list) {
    // The web server must never be handed a line that it could read as
    // something else, so one refused item refuses the whole list.
    std::optional<std::string> text = list_text::WriteList(list, &Validator::IsCIDRValid);
    if (!text) return false;
    data_->pending = std::move(text);
    return true;
}

bool TAV::Save() {
    if (!data_->pending) return true;  // nothing taken: storage already holds this state
    const tav_support::RootedPath& path = data_->engine.state_->data_->listPath;
    tav_support::FileLock lock(path.Sibling(kLockFile));
    if (!lock.IsHeld()) return false;
    tav_support::RemoveStaleTemporaries(path);
    return tav_support::ReplaceFileAtomically(path, *data_->pending, kNewFileMode);
}

bool Validator::IsCIDRValid(const std::string& text) { return cidr::IsValid(text); }

}  // namespace nimbw3

// The file-backed rule store: each rule is one file,
// $NIMB_ROOT/etc/csp/<rule name>.json, holding exactly the JSON object last
// saved. Writers take the store's lock (etc/csp/.lock) and replace the file
// crash-safe, so a reader sees either the old rule or the new one.
//
// The report-only flag selects which header the web server sends the rule
// in. The file holds the content and nothing else, so the flag lives in the
// object only; the web server of this stand-in host enforces every rule.
#include "hostapi/csp_rule.h"

#include <sys/types.h>

#include <memory>

#include "hostapi/web_utils.h"
#include "hostlibs/csp/rule_text.h"
#include "hostlibs/csp/source_expression.h"
#include "support/files/file_io.h"
#include "support/files/root.h"
#include "support/stored_names.h"

namespace NIMB {
namespace TAV {

const std::string RULE = tav_support::stored::kRuleMember;
const std::string FRAME_ANCESTORS = tav_support::stored::kFrameAncestorsDirective;

namespace {

constexpr const char* kLockFile = tav_support::stored::kRuleLockFile;
// The rules are read by the web server, which may run as another user.
const mode_t kNewFileMode = 0644;

// A rule name becomes a file name in the rule folder: it may not reach out
// of the folder, and names starting with "." are kept for the store's own
// lock and temporary files.
bool IsSafeRuleName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
    for (unsigned char byte : name) {
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

// The file of a rule whose name IsSafeRuleName accepts.
tav_support::RootedPath RulePath(const std::string& name) {
    return tav_support::UnderRoot(tav_support::stored::RuleFile(name));
}

}  // namespace

struct CspRule::Data {
    std::string name;
    bool reportOnly;
};

CspRule::CspRule(const std::string& ruleName, bool reportOnly) : data_(new Data{ruleName, reportOnly}) {}

CspRule::~CspRule() = default;

bool CspRule::IsValidUrl(const std::string& directive, const std::string& source) const {
    if (directive == FRAME_ANCESTORS) return csp_grammar::IsAncestorSource(source);
    return false;
}

bool CspRule::Save(const Json::Value& content) {
    if (!IsSafeRuleName(data_->name) || !content.isObject()) return false;
    const std::string text = rule_text::WriteRule(content);
    const tav_support::RootedPath path = RulePath(data_->name);

    tav_support::FileLock lock(path.Sibling(kLockFile));
    if (!lock.IsHeld()) return false;
    tav_support::RemoveStaleTemporaries(path);
    if (!tav_support::ReplaceFileAtomically(path, text, kNewFileMode)) return false;

    // Read the file back: true only when it now holds exactly the text
    // written. Byte equality is the whole proof; parsing the text again
    // would cost a second tree of a long whitelist and prove nothing more
    // about the file.
    return tav_support::FileHoldsExactly(path, text);
}

void CspRule::Delete() {
    if (!IsSafeRuleName(data_->name)) return;
    const tav_support::RootedPath path = RulePath(data_->name);
    tav_support::FileLock lock(path.Sibling(kLockFile));
    if (!lock.IsHeld()) return;
    tav_support::RemoveStaleTemporaries(path);
    tav_support::RemoveFileDurably(path);
}

}  // namespace TAV
}  // namespace NIMB

namespace WebUtils {

std::vector<std::string> StringExplode(const std::string& text, const std::string& separator) {
    if (separator.empty()) return {text};
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t found = text.find(separator, start);
        if (found == std::string::npos) break;
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace WebUtils

#include "module/embed/embed_frame.h"

#include <syslog.h>

#include <cstring>
#include <utility>

#include "hostapi/csp_rule.h"
#include "hostapi/web_utils.h"
#include "module/common/api_constants.h"
#include "module/common/canonical_list.h"
#include "module/common/json_array.h"
#include "support/stored_names.h"

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {
namespace {

const char kEnableBlockParam[] = "enable_block";
const char kWhitelistParam[] = "whitelist";
constexpr const char* kBlockKey = tav_support::stored::kFrameBlockingKey;
constexpr const char* kWhitelistKey = tav_support::stored::kFrameWhitelistKey;
using tav_support::stored::kNo;
using tav_support::stored::kYes;
const char kHasCspFail[] = "has_csp_fail";
const char kSeparator = ',';

// The rule content the store takes: {RULE: {FRAME_ANCESTORS: sources}}.
// The sources move in: a long whitelist is not held twice.
Json::Value RuleContent(Json::Value sources) {
    Json::Value content(Json::objectValue);
    content[NIMB::TAV::RULE][NIMB::TAV::FRAME_ANCESTORS] = std::move(sources);
    return content;
}

}  // namespace

// The one object the module builds at load time; destroyed at unload.
const std::string IFRAME_WHITELIST = tav_support::stored::kWhitelistRule;

EmbedFrame::EmbedFrame(NIMB::APIRequest* request, NIMB::APIResponse* response)
    : enableBlock(),
      whitelist(),
      request(request),
      response(response),
      resultData(),
      restartHttpd(false),
      conf() {}

EmbedFrame::~EmbedFrame() = default;

bool EmbedFrame::IsURLList(const Json::Value& value) {
    for (const Json::Value& item : value) {
        // The item's own text, read in place: a long list is checked without
        // a copy of each item.
        const char* begin = nullptr;
        const char* end = nullptr;
        if (!item.isString() || !item.getString(&begin, &end)) return false;
        const size_t length = static_cast<size_t>(end - begin);
        if (length == 0 || std::memchr(begin, kSeparator, length) != nullptr) return false;
        // The settings store takes its values as C texts: a NUL would cut
        // the stored whitelist short, losing the rest of the item unseen.
        if (std::memchr(begin, '\0', length) != nullptr) return false;
    }
    return true;
}

bool EmbedFrame::ParseAndValidateParam() {
    enableBlock = request->GetAndCheckBool(kEnableBlockParam, NIMB::APIRequest::PARAM_OPTIONAL, nullptr);
    if (enableBlock.IsInvalid()) return false;
    whitelist = request->GetAndCheckArray(kWhitelistParam, NIMB::APIRequest::PARAM_OPTIONAL, &IsURLList);
    return !whitelist.IsInvalid();
}

bool EmbedFrame::GetEnableBlock() const { return conf.InfoCheckValue(kBlockKey, kYes, false); }

bool EmbedFrame::CheckRestartHttpd() const {
    response->SetHttpdRestart(restartHttpd);
    return true;
}

std::vector<std::string> EmbedFrame::SplitURLList(const std::string& text) {
    // Reads as std::getline with "," as the delimiter does: a "," ends a
    // piece even when the piece is empty, and a final "," leaves nothing
    // behind to read. Written out rather than through a stream, because a
    // stream turns a failed allocation into a quiet end of input, which
    // would cut the list short instead of passing the failure on.
    std::vector<std::string> list;
    size_t start = 0;
    while (start < text.size()) {
        const size_t comma = text.find(kSeparator, start);
        if (comma == std::string::npos) {
            list.push_back(text.substr(start));
            break;
        }
        list.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return list;
}

std::vector<std::string> EmbedFrame::GetWhitelistVector() const {
    return SplitURLList(conf.Info(kWhitelistKey, ""));
}

Json::Value EmbedFrame::GetWhitelistJson() const {
    Json::Value list(Json::arrayValue);
    std::vector<std::string> entries = GetWhitelistVector();
    for (std::string& entry : entries) {
        AppendToArray(list, Json::Value(entry));
        std::string().swap(entry);  // let go once the array holds its copy
    }
    return list;
}

void EmbedFrame::Get() {
    Json::Value answer(Json::objectValue);
    answer[kEnableBlockParam] = GetEnableBlock();
    answer[kWhitelistParam] = GetWhitelistJson();
    response->SetSuccess(answer);
}

std::string EmbedFrame::JoinURLList(const std::vector<std::string>& list) {
    std::string text;
    for (size_t index = 0; index < list.size(); ++index) {
        if (index != 0) text += kSeparator;
        text += list[index];
    }
    return text;
}

bool EmbedFrame::SetEnableBlock() const {
    if (!enableBlock.IsSet()) return true;
    const bool wanted = enableBlock.IsReset() ? false : enableBlock.Get();
    if (wanted == GetEnableBlock()) return true;
    restartHttpd = true;

    NIMB::TAV::CspRule rule(IFRAME_WHITELIST, false);
    if (!wanted) {
        // The store reports nothing back; switching off goes on either way.
        rule.Delete();
        return PLIXINFOSetKeyValue(kBlockKey, kNo) == 0;
    }

    // The rule carries the whitelist as stored; entries the store refuses
    // stay in the text but are left out of the rule without a report.
    NimbConf reader;
    const std::string stored = reader.Info(kWhitelistKey, "");
    Json::Value sources(Json::arrayValue);
    if (!stored.empty()) {
        for (const std::string& piece : WebUtils::StringExplode(stored, std::string(1, kSeparator))) {
            if (rule.IsValidUrl(NIMB::TAV::FRAME_ANCESTORS, piece))
                AppendToArray(sources, Json::Value(piece));
        }
    }
    if (!rule.Save(RuleContent(std::move(sources)))) {
        syslog(LOG_ERR, "%s:%d Failed to save csp iframe whitelist", "embed_frame", 115);
        return false;
    }
    return PLIXINFOSetKeyValue(kBlockKey, kYes) == 0;
}

bool EmbedFrame::SetWhitelist() {
    if (!whitelist.IsSet()) return true;
    const std::vector<std::string> current = GetWhitelistVector();
    NIMB::TAV::CspRule rule(IFRAME_WHITELIST, false);

    const std::vector<std::string> wanted =
        whitelist.IsReset() ? std::vector<std::string>() : CanonicalList(whitelist.Get());
    // The request's array has been copied into the new list: letting it go
    // now keeps a long list from being held a third time while the rule is
    // built and saved. Nothing after this step reads the parameter.
    whitelist = NIMB::APIParameter<Json::Value>();
    // The stored list counts as read, unsorted: only the canonical text of
    // the same sites is left alone.
    if (current == wanted) return true;

    Json::Value sources(Json::arrayValue);
    for (const std::string& entry : wanted) {
        if (rule.IsValidUrl(NIMB::TAV::FRAME_ANCESTORS, entry)) {
            AppendToArray(sources, Json::Value(entry));
        } else {
            resultData[kHasCspFail] = true;
        }
    }
    if (!rule.Save(RuleContent(std::move(sources)))) {
        syslog(LOG_ERR, "%s:%d Failed to save csp iframe whitelist", "embed_frame", 163);
        return false;
    }
    restartHttpd = true;
    // The text keeps every entry, refused ones too, so "get" shows them.
    return PLIXINFOSetKeyValue(kWhitelistKey, JoinURLList(wanted).c_str()) == 0;
}

void EmbedFrame::Set() {
    if (!ParseAndValidateParam()) {
        response->SetError(kErrorInvalidParams, Json::Value());
        return;
    }
    if (!SetEnableBlock()) {
        response->SetError(kErrorStoreFailed, resultData);
        return;
    }
    if (!SetWhitelist()) {
        response->SetError(kErrorStoreFailed, resultData);
        return;
    }
    CheckRestartHttpd();
    response->SetSuccess(resultData);
}

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB

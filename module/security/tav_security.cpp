// The security settings of the administration interface. Each setter reads
// the stored value, writes only when the wanted one differs, and logs the
// changes that the system event log keeps. Nothing here catches: a fault of
// the host passes on to the caller with every local released.
#include "module/security/tav_security.h"

#include <cstdint>
#include <cstdio>

#include "hostapi/event_log.h"
#include "hostapi/timeout.h"
#include "module/common/api_constants.h"
#include "support/stored_names.h"

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {
namespace {

// Carries the security API's reads and writes between a request and the stored settings. A set
// first parses the request into the parameter members and then runs one setter after another, each
// working from its own member, so the parsing has to come first. A get reads the stored values
// anew and gathers them into a single JSON answer. The version number decides how many settings
// take part in either direction. One setting, notify_ip_change, has no member and is taken
// straight from the request.
const NIMB::APIRequest::PARAM_NECESSITY kOptional = NIMB::APIRequest::PARAM_OPTIONAL;

// API keys.
const char kTimeoutParam[] = "timeout";
const char kSkipIPCheckingParam[] = "skip_ip_checking";
const char kEnableCSRFProtectionParam[] = "enable_csrf_protection";
const char kRestartCleanSessionParam[] = "restart_clean_session";
const char kCSPHeaderOptionParam[] = "csp_header_option";
const char kNotifyIPChangeParam[] = "notify_ip_change";

// Keys of the settings file.
using tav_support::stored::kTimeoutKey;
constexpr const char* kSkipIPCheckingKey = tav_support::stored::kSkipIpCheckKey;
constexpr const char* kEnableCSRFProtectionKey = tav_support::stored::kCsrfTokenKey;
using tav_support::stored::kRestartCleanSessionKey;
constexpr const char* kCSPHeaderOptionKey = tav_support::stored::kCspHeaderKey;
constexpr const char* kNotifyIPChangeKey = tav_support::stored::kNotifyIpChangeKey;
using tav_support::stored::kNo;
using tav_support::stored::kYes;

// The value each setting has when nothing is stored; a reset restores it.
using tav_support::stored::kDefaultTimeout;
const bool kDefaultSkipIPChecking = false;
const bool kDefaultEnableCSRFProtection = false;
const bool kDefaultRestartCleanSession = true;
const bool kDefaultCSPHeaderOption = true;
const bool kDefaultNotifyIPChange = false;

using tav_support::stored::kMaxTimeout;
using tav_support::stored::kMinTimeout;

const std::uint32_t kEventTimeoutChanged = 0x11B01010;
// The other four events name the value written.
const std::uint32_t kEventSkipIPCheckingNo = 0x11B01011;
const std::uint32_t kEventSkipIPCheckingYes = 0x11B01012;
// The two pairs run in opposite order: No has the lower id for skip_ip_checking, Yes has it here.
// An id therefore cannot be computed from the value with one common formula.
const std::uint32_t kEventNotifyIPChangeYes = 0x11B01013;
const std::uint32_t kEventNotifyIPChangeNo = 0x11B01014;

// The value a boolean parameter asks for: the setting's default when reset.
bool Wanted(const NIMB::APIParameter<bool>& parameter, bool resetValue) {
    // The reset test comes first, so Get is called only for a parameter that carries a value.
    // Callers have already returned when the parameter is not set.
    return parameter.IsReset() ? resetValue : parameter.Get();
}

// Writes the same kYes that the getters compare with, so a value written here reads back as the
// same boolean. The host call reports success as 0.
bool WriteSetting(const char* key, bool value) { return PLIXINFOSetKeyValue(key, value ? kYes : kNo) == 0; }

// Setters return this result as their own, so a change that is written but not logged counts as
// not applied and ends the chain in Set.
bool LogEvent(std::uint32_t eventId, const char* first = "", const char* second = "") {
    return NIMBLogSet1(2, 1, eventId, first, second, "", "") == 0;
}

}  // namespace

// Both pointers are kept but not owned: the defaulted destructor deletes neither, so request and
// response must outlive the object.
TAVSecurity::TAVSecurity(NIMB::APIRequest* request, NIMB::APIResponse* response)
    : timeout(),
      skipIPChecking(),
      enableCSRFProtection(),
      cspHeaderOption(),
      restartCleanSession(),
      request(request),
      response(response),
      conf() {}

TAVSecurity::~TAVSecurity() = default;

// Both limits belong to the range: 1 and 65535 pass, 0 and 65536 do not.
bool TAVSecurity::IsValidTimeout(const int& value) { return value >= kMinTimeout && value <= kMaxTimeout; }

// All five are checked whatever the version: a version 1 request with an invalid csp_header_option
// is refused, although version 1 would not apply it. Set calls no setter after a refusal, so
// members left unread do no harm. notify_ip_change is not checked here.
bool TAVSecurity::ParseAndValidateParam() {
    timeout = request->GetAndCheckInt(kTimeoutParam, kOptional, &IsValidTimeout);
    // The time-out has no reset value: asking for one is refused.
    if (timeout.IsReset() || timeout.IsInvalid()) return false;
    skipIPChecking = request->GetAndCheckBool(kSkipIPCheckingParam, kOptional, nullptr);
    if (skipIPChecking.IsInvalid()) return false;
    enableCSRFProtection = request->GetAndCheckBool(kEnableCSRFProtectionParam, kOptional, nullptr);
    if (enableCSRFProtection.IsInvalid()) return false;
    cspHeaderOption = request->GetAndCheckBool(kCSPHeaderOptionParam, kOptional, nullptr);
    if (cspHeaderOption.IsInvalid()) return false;
    restartCleanSession = request->GetAndCheckBool(kRestartCleanSessionParam, kOptional, nullptr);
    return !restartCleanSession.IsInvalid();
}

int TAVSecurity::GetTAVTimeout() const { return conf.InfoInt(kTimeoutKey, kDefaultTimeout); }

bool TAVSecurity::SetTAVTimeout() const {
    if (!timeout.IsSet()) return true;
    int current = GetTAVTimeout();
    if (timeout == current) return true;
    // Sixteen bytes hold any 32-bit int: the longest, -2147483648, takes 11 characters and the
    // closing NUL.
    char oldText[16];
    char newText[16];
    std::snprintf(oldText, sizeof oldText, "%d", current);
    std::snprintf(newText, sizeof newText, "%d", timeout.Get());
    // The time-out has its own host call instead of WriteSetting. The event follows only a
    // successful change and carries the old value first, so going from 10 to 30 logs "10" and then
    // "30".
    if (PLIXConfSetTAVTimeout(timeout.Get()) != 0) return false;
    return LogEvent(kEventTimeoutChanged, oldText, newText);
}

bool TAVSecurity::GetSkipIPChecking() const {
    return conf.InfoCheckValue(kSkipIPCheckingKey, kYes, kDefaultSkipIPChecking);
}

bool TAVSecurity::SetSkipIPChecking() const {
    if (!skipIPChecking.IsSet()) return true;
    bool wanted = Wanted(skipIPChecking, kDefaultSkipIPChecking);
    // An absent key reads as the default, so asking for false with nothing stored writes nothing
    // and logs no event.
    if (GetSkipIPChecking() == wanted) return true;
    if (!WriteSetting(kSkipIPCheckingKey, wanted)) return false;
    return LogEvent(wanted ? kEventSkipIPCheckingYes : kEventSkipIPCheckingNo);
}

bool TAVSecurity::GetEnableCSRFProtection() const {
    return conf.InfoCheckValue(kEnableCSRFProtectionKey, kYes, kDefaultEnableCSRFProtection);
}

bool TAVSecurity::SetEnableCSRFProtection() const {
    if (!enableCSRFProtection.IsSet()) return true;
    bool wanted = Wanted(enableCSRFProtection, kDefaultEnableCSRFProtection);
    if (GetEnableCSRFProtection() == wanted) return true;
    // This change is written without an event, as are those of restart_clean_session and
    // csp_header_option.
    return WriteSetting(kEnableCSRFProtectionKey, wanted);
}

bool TAVSecurity::GetRestartCleanSession() const {
    return conf.InfoCheckValue(kRestartCleanSessionKey, kYes, kDefaultRestartCleanSession);
}

bool TAVSecurity::SetRestartCleanSession() const {
    if (!restartCleanSession.IsSet()) return true;
    // The default here is true, so a reset with kNo stored writes kYes, while a reset with nothing
    // stored leaves the key absent.
    bool wanted = Wanted(restartCleanSession, kDefaultRestartCleanSession);
    if (GetRestartCleanSession() == wanted) return true;
    return WriteSetting(kRestartCleanSessionKey, wanted);
}

bool TAVSecurity::GetCSPOption() const {
    return conf.InfoCheckValue(kCSPHeaderOptionKey, kYes, kDefaultCSPHeaderOption);
}

bool TAVSecurity::SetCSPOption() const {
    if (!cspHeaderOption.IsSet()) return true;
    bool wanted = Wanted(cspHeaderOption, kDefaultCSPHeaderOption);
    if (GetCSPOption() == wanted) return true;
    return WriteSetting(kCSPHeaderOptionKey, wanted);
}

// Taken from the request as it stands: a value that asBool cannot convert
// throws, after the earlier settings of the request were applied.
bool TAVSecurity::SetNotifyIPChange() const {
    if (!request->HasParam(kNotifyIPChangeParam)) return true;
    // No reset handling applies here: jsoncpp's asBool turns null into false and a number other
    // than zero into true.
    bool wanted = request->GetParam(kNotifyIPChangeParam, Json::Value()).asBool();
    if (conf.InfoCheckValue(kNotifyIPChangeKey, kYes, kDefaultNotifyIPChange) == wanted) return true;
    if (!WriteSetting(kNotifyIPChangeKey, wanted)) return false;
    return LogEvent(wanted ? kEventNotifyIPChangeYes : kEventNotifyIPChangeNo);
}

// Settings add up by version: 1 gives three, 2 adds restart_clean_session, 3 adds
// csp_header_option, and 4 adds notify_ip_change. The inner tests exclude only 2 and 3, so a
// number above 4 is answered like 4, and one below 1 like 1.
void TAVSecurity::Get(int version) {
    Json::Value settings(Json::objectValue);
    settings[kTimeoutParam] = Json::Value(GetTAVTimeout());
    settings[kSkipIPCheckingParam] = Json::Value(GetSkipIPChecking());
    settings[kEnableCSRFProtectionParam] = Json::Value(GetEnableCSRFProtection());
    if (version > 1) {
        settings[kRestartCleanSessionParam] = Json::Value(GetRestartCleanSession());
        if (version != 2) {
            settings[kCSPHeaderOptionParam] = Json::Value(GetCSPOption());
            if (version != 3) {
                settings[kNotifyIPChangeParam] =
                    Json::Value(conf.InfoCheckValue(kNotifyIPChangeKey, kYes, kDefaultNotifyIPChange));
            }
        }
    }
    response->SetSuccess(settings);
}

void TAVSecurity::Get() { Get(1); }

// Validation finishes before the first write, so kErrorInvalidParams means that no setting was
// touched. kErrorStoreFailed gives no such promise and does not name the step that failed.
void TAVSecurity::Set(int version) {
    if (!ParseAndValidateParam()) {
        response->SetError(kErrorInvalidParams, Json::Value());
        return;
    }
    // Each step keeps what it applied when a later one fails.
    bool applied = SetTAVTimeout() && SetSkipIPChecking() && SetEnableCSRFProtection();
    // The same version steps as in Get; a new setting has to be added to both at the same level.
    // Testing applied at each level keeps a failed setter from being followed by another: if
    // SetRestartCleanSession fails, SetCSPOption is not called.
    if (applied && version > 1) {
        applied = SetRestartCleanSession();
        if (applied && version != 2) {
            applied = SetCSPOption();
            if (applied && version != 3) applied = SetNotifyIPChange();
        }
    }
    if (!applied) {
        response->SetError(kErrorStoreFailed, Json::Value());
        return;
    }
    response->SetSuccess(Json::Value());
}

void TAVSecurity::Set() { Set(1); }

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB

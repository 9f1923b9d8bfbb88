// The names under which the system keeps its state, written once for every
// reader and writer: the module, the host libraries, the web host and the
// nginx front. Paths are relative to the root (support/files/root.h).
//
// Example:
//   NimbConf conf;
//   const int minutes = conf.InfoInt(tav_support::stored::kTimeoutKey, tav_support::stored::kDefaultTimeout);
#pragma once

#include <string>
#include <string_view>

namespace tav_support {
namespace stored {

// The system settings file and its keys.
constexpr char kSettingsFile[] = "etc/system.conf";

constexpr char kTimeoutKey[] = "tavtimeout";  // minutes a session may stay unused
constexpr int kDefaultTimeout = 15;           // when no usable time-out is stored
constexpr int kMinTimeout = 1;
constexpr int kMaxTimeout = 65535;

constexpr char kSkipIpCheckKey[] = "skip_checksrcip";
constexpr char kCsrfTokenKey[] = "enable_nimb_token";
constexpr char kRestartCleanSessionKey[] = "restart_clean_session";
constexpr char kCspHeaderKey[] = "csp_header_option";
constexpr char kNotifyIpChangeKey[] = "notify_ip_change";
constexpr char kFrameBlockingKey[] = "check_frame_options";
constexpr char kFrameWhitelistKey[] = "frame_options_built_in_allow_url";

// The texts of a switched setting: a reader counts a setting as on only when
// its text is kYes.
constexpr char kYes[] = "yes";
constexpr char kNo[] = "no";

// The rule store: one file a rule, etc/csp/<rule name>.json, and the rule
// that carries the embedding whitelist to the web server.
constexpr char kRuleFolder[] = "etc/csp";
constexpr char kRuleSuffix[] = ".json";
constexpr char kRuleLockFile[] = "etc/csp/.lock";
constexpr char kWhitelistRule[] = "IframeWhitelist";
// A rule file's content: {"rule": {"<directive>": [sources]}}; the
// whitelist rule's directive is "frame-ancestors".
constexpr char kRuleMember[] = "rule";
constexpr char kFrameAncestorsDirective[] = "frame-ancestors";

// The file of the rule named name, e.g. "etc/csp/IframeWhitelist.json".
inline std::string RuleFile(std::string_view name) {
    std::string file(kRuleFolder);
    file += '/';
    file += name;
    file += kRuleSuffix;
    return file;
}

// The web server's trusted-proxy list.
constexpr char kTrustedProxiesFile[] = "etc/httpd/trusted_proxies.json";
constexpr char kTrustedProxiesLockFile[] = "etc/httpd/trusted_proxies.json.lock";

// The system event log.
constexpr char kEventLogFile[] = "var/log/events.jsonl";

}  // namespace stored
}  // namespace tav_support

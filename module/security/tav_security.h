// Serves "NIMB.Core.Security.TAV", versions 1 to 4: the time-out of the
// administration interface and its boolean security settings.
#pragma once

#include "hostapi/settings.h"
#include "hostapi/webapi.h"

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

class TAVSecurity {
public:
    TAVSecurity(NIMB::APIRequest* request, NIMB::APIResponse* response);
    ~TAVSecurity();
    TAVSecurity(const TAVSecurity&) = delete;
    TAVSecurity& operator=(const TAVSecurity&) = delete;

    // The validator of "timeout": 1 to 65535.
    static bool IsValidTimeout(const int& value);

    // Reads the five parameters in order and stops at the first one refused.
    bool ParseAndValidateParam();

    // Getters read the stored value anew; setters return true when there was
    // nothing to do or the change was applied.
    int GetTAVTimeout() const;
    bool SetTAVTimeout() const;
    bool GetSkipIPChecking() const;
    bool SetSkipIPChecking() const;
    bool GetEnableCSRFProtection() const;
    bool SetEnableCSRFProtection() const;
    bool GetRestartCleanSession() const;
    bool SetRestartCleanSession() const;
    bool GetCSPOption() const;
    bool SetCSPOption() const;

    void Get(int version);
    void Get();
    void Set(int version);
    void Set();

private:
    bool SetNotifyIPChange() const;

    NIMB::APIParameter<int> timeout;
    NIMB::APIParameter<bool> skipIPChecking;
    NIMB::APIParameter<bool> enableCSRFProtection;
    NIMB::APIParameter<bool> cspHeaderOption;
    NIMB::APIParameter<bool> restartCleanSession;
    NIMB::APIRequest* request;
    NIMB::APIResponse* response;
    mutable NimbConf conf;
};

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB

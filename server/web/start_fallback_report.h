// Says that nginx started with a fallback config instead of the stores'
// one: on standard error, and in the event log as a host event, so that an
// administrator sees why the policy served is not the one stored.
#pragma once

#include "server/nginx/nginx_front.h"

namespace web {

// The host's event of a start with a fallback config: args are the config
// taken ("last accepted" or "strictest"), why the stores' config was
// refused (at most kStartFallbackReasonLimit bytes), "" and "".
constexpr unsigned kStartFallbackEvent = 0x11B01028;
constexpr size_t kStartFallbackReasonLimit = 1000;

// Nothing when nginx started with the stores' config.
void ReportStartFallback(const httpd::StartFallback& fallback);

}  // namespace web

// When the web server in front must load its config again after an API
// request: the one choice the request path hands to the nginx front.
#pragma once

namespace httpd {

enum class ReloadWhen {
    Always,     // the handler asked for a restart of the web server ("restart_httpd": true)
    IfChanged,  // any other "set": only when what it renders from the stores changed
};

}  // namespace httpd

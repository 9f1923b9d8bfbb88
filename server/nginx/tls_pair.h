// The TLS certificate and key nginx serves with. An operator's pair is used
// as it is (nginx's own check judges it); when neither file exists, a
// self-signed pair for the listen address is made with the openssl program.
#pragma once

#include <string>

#include "server/net/listen_address.h"
#include "support/status.h"

namespace httpd {

// Ok when certFile and keyFile are there afterwards; a failure says why not.
// A lone certificate or key is never completed or replaced: it may be the
// operator's, and only a matching pair works.
tav_support::Status EnsureTlsPair(const std::string& certFile, const std::string& keyFile,
                                  const tav_net::ListenAddress& listen, const std::string& opensslProgram);

// The subjectAltName a made certificate names: the listen address, with
// localhost for a loopback one; for a wildcard address the machine's name
// (when it is a plain host name), localhost, 127.0.0.1 and ::1.
std::string SubjectAltNameFor(const tav_net::ListenAddress& listen, const std::string& machineName);

}  // namespace httpd

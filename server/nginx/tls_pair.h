// The TLS certificate and key nginx serves with. An operator's pair is used
// as it is (nginx's own check judges it); when neither file exists, a
// self-signed pair for the listen address is made with the openssl program,
// and a copy of that certificate kept beside it says that serve made it.
#pragma once

#include <string>
#include <vector>

#include "server/net/host_names.h"
#include "server/net/listen_address.h"
#include "support/status.h"

namespace httpd {

// Ok when certFile and keyFile are there afterwards; a failure says why not.
// A lone certificate or key is never completed or replaced: it may be the
// operator's, and only a matching pair works.
tav_support::Status EnsureTlsPair(const std::string& certFile, const std::string& keyFile,
                                  const tav_net::ListenAddress& listen,
                                  const tav_net::MachineIdentity& machine,
                                  const std::vector<std::string>& serverNames,
                                  const std::string& opensslProgram);

// Whether the certificate at certFile is the self-signed one serve made (it
// holds exactly the copy kept beside it). A browser cannot be asked to trust
// it for good, so such a pair never gets Strict-Transport-Security.
bool IsCertificateMadeByServe(const std::string& certFile);

// Where the copy of the certificate serve made is kept.
std::string MadeCertificateCopy(const std::string& certFile);

// The DNS and IP names of the certificate's subjectAltName, as openssl
// prints them; none when it has no such extension, an error when openssl
// cannot read it.
tav_support::StatusOr<std::vector<std::string>> CertificateNames(const std::string& certFile,
                                                                 const std::string& opensslProgram);

// The subjectAltName a made certificate names, each name once: the listen
// address, with localhost for a loopback one; for a wildcard address the
// machine's host name and full name (when they are host names), localhost,
// 127.0.0.1, ::1 and each of the machine's addresses, of both families;
// then each server name. A server name that is no name is left out.
std::string SubjectAltNameFor(const tav_net::ListenAddress& listen, const tav_net::MachineIdentity& machine,
                              const std::vector<std::string>& serverNames);

}  // namespace httpd

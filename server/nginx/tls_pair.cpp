/*
 * Provides nginx with a certificate and key, having openssl make a self-signed pair when neither
 * file exists, and tells what is known of the certificate in place. EnsureTlsPair builds the pair
 * under temporary names, with the names that SubjectAltNameFor gathers from the listen address,
 * the machine and the configured server names, and renames it into place. It also leaves a byte
 * copy of the new certificate beside it; that copy is the only link to IsCertificateMadeByServe,
 * which compares the two, so no state is held in memory. CertificateNames asks openssl what the
 * certificate holds, whoever made it.
 */
#include "server/nginx/tls_pair.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "server/nginx/httpd_paths.h"
#include "server/nginx/process/command.h"
#include "support/files/file_io.h"

namespace httpd {
namespace {

const int kValidDays = 825;

// lstat does not follow a symlink, so a link whose target is gone still counts as present, and
// EnsureTlsPair does not rename a new file over it.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Letters, digits, '-' and '.' only. This keeps '/' and '=' out of the -subj text, where openssl
// reads "/" as the start of another field.
bool IsHostName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
    }
    return true;
}

bool IsLoopback(const tav_net::ListenAddress& listen) {
    return listen.IsIPv6() ? listen.Host() == "::1" : listen.Host().rfind("127.", 0) == 0;
}

// A file of the TLS folder, opened from that folder as given: a process
// that is not root may only pass (not read) the folders above its root, and
// the root may be a symlink.
tav_support::RootedPath InItsFolder(const std::string& path) { return Rooted(ParentFolder(path), path); }

// The text of a regular file, or nullopt when it cannot be read.
std::optional<std::string> FileText(const std::string& path) {
    std::string content;
    int error = 0;
    // Missing and unreadable files give the same nullopt, so callers cannot tell the two apart.
    if (tav_support::ReadWholeFile(InItsFolder(path), content, error) != tav_support::ReadResult::Ok)
        return std::nullopt;
    return content;
}

// "DNS:localhost, IP Address:127.0.0.1" and the like, one entry a comma.
std::vector<std::string> NamesOfPrintedAltName(const std::string& printed) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < printed.size()) {
        size_t end = printed.find_first_of(",\n", start);
        if (end == std::string::npos) end = printed.size();
        std::string entry = printed.substr(start, end - start);
        // Steps past the separator. For the last entry end is printed.size(), so start becomes one
        // more than that and the loop ends.
        start = end + 1;
        const size_t first = entry.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        entry = entry.substr(first);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\r')) entry.pop_back();
        for (const char* kind : {"DNS:", "IP Address:"}) {
            if (entry.rfind(kind, 0) == 0) names.push_back(entry.substr(std::strlen(kind)));
        }
    }
    return names;
}

}  // namespace

std::string MadeCertificateCopy(const std::string& certFile) { return certFile + ".made-by-serve"; }

// Compares whole contents, so a certificate that someone put in place of the made one no longer
// matches the copy left behind. A missing, unreadable or empty certificate gives false.
bool IsCertificateMadeByServe(const std::string& certFile) {
    const std::optional<std::string> cert = FileText(certFile);
    return cert && !cert->empty() &&
           tav_support::FileHoldsExactly(InItsFolder(MadeCertificateCopy(certFile)), *cert);
}

tav_support::StatusOr<std::vector<std::string>> CertificateNames(const std::string& certFile,
                                                                 const std::string& opensslProgram) {
    const std::optional<std::string> openssl = FindProgram(opensslProgram);
    if (!openssl) {
        return tav_support::Status::Error("the openssl program (" + opensslProgram +
                                          ") that reads the certificate's names was not found on PATH");
    }
    const CommandResult printed =
        RunCommand({*openssl, "x509", "-in", certFile, "-noout", "-ext", "subjectAltName"});
    if (!printed.Succeeded()) {
        return tav_support::Status::Error("openssl cannot read the names of " + certFile + " (" +
                                          DescribeWaitStatus(printed.waitStatus) + "): " + printed.output);
    }
    // The first line is the extension's title; the names follow.
    const size_t title = printed.output.find('\n');
    // Output without a line end holds no names after a title: an empty list, not an error.
    if (title == std::string::npos) return std::vector<std::string>();
    return NamesOfPrintedAltName(printed.output.substr(title + 1));
}

std::string SubjectAltNameFor(const tav_net::ListenAddress& listen, const tav_net::MachineIdentity& machine,
                              const std::vector<std::string>& serverNames) {
    tav_net::HostNames names;
    if (listen.IsWildcard()) {
        // "localhost" is left to the loopback names added below.
        if (machine.hostName != "localhost") names.Add(machine.hostName);
        names.Add(machine.fullName);
        for (const char* loopback : {"localhost", "127.0.0.1", "::1"}) names.Add(loopback);
        for (const std::string& address : machine.addresses) names.Add(address);
    } else {
        names.Add(listen.Host());
        if (IsLoopback(listen)) names.Add("localhost");
    }
    for (const std::string& name : serverNames) names.Add(name);
    std::string altNames;
    for (const std::string& name : names.Names()) {
        if (!altNames.empty()) altNames += ",";
        // Scratch space for inet_pton; only its verdict, whether the name is an IPv4 address, is
        // used.
        unsigned char bytes[sizeof(in_addr)];
        if (name.front() == '[') {
            // Takes off the brackets, which openssl does not accept: "[::1]" has 5 characters,
            // substr(1, 3) leaves "::1", and the entry reads "IP:::1".
            altNames += "IP:" + name.substr(1, name.size() - 2);
        } else if (::inet_pton(AF_INET, name.c_str(), bytes) == 1) {
            altNames += "IP:" + name;
        } else {
            altNames += "DNS:" + name;
        }
    }
    return altNames;
}

tav_support::Status EnsureTlsPair(const std::string& certFile, const std::string& keyFile,
                                  const tav_net::ListenAddress& listen,
                                  const tav_net::MachineIdentity& machine,
                                  const std::vector<std::string>& serverNames,
                                  const std::string& opensslProgram) {
    using tav_support::Status;
    const bool haveCert = Exists(certFile);
    const bool haveKey = Exists(keyFile);
    // An existing pair is accepted as it is; neither its names nor its dates are looked at here.
    if (haveCert && haveKey) return Status::Ok();
    // Making only the missing half would give a key that does not belong to the certificate, so
    // half a pair is an error that leaves the present file untouched.
    if (haveCert != haveKey) {
        return Status::Error((haveCert ? keyFile : certFile) + " is missing while " +
                             (haveCert ? certFile : keyFile) +
                             " exists: put back the matching file, or remove both to have a new self-signed "
                             "pair made");
    }
    const std::optional<std::string> openssl = FindProgram(opensslProgram);
    if (!openssl) {
        return Status::Error("no TLS certificate at " + certFile +
                             ", and the openssl program that would make one (" + opensslProgram +
                             ") was not found on PATH");
    }
    const std::string folder = ParentFolder(certFile);
    Status folders = MakeFolders(folder);
    if (folders.ok()) folders = MakeFolders(ParentFolder(keyFile));
    if (!folders.ok()) {
        return Status::Error("cannot make the folder " + folder + ": " + std::strerror(folders.code()),
                             folders.code());
    }
    // The machine's host name goes into the subject only if IsHostName accepts it; "my_box" has an
    // underscore and becomes "localhost".
    const std::string commonName =
        listen.IsWildcard() ? (IsHostName(machine.hostName) ? machine.hostName : "localhost") : listen.Host();
    // The temporary files lie in the same folders as the final ones, so each rename stays within
    // one folder and replaces the name in one step.
    const std::string newCert = certFile + ".new";
    const std::string newKey = keyFile + ".new";
    ::unlink(newCert.c_str());
    ::unlink(newKey.c_str());
    // umask 077: the key is never readable by others, not even for a moment.
    const CommandResult made =
        RunCommand({*openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-sha256", "-days", std::to_string(kValidDays), "-subj", "/CN=" + commonName,
                    "-addext", "subjectAltName=" + SubjectAltNameFor(listen, machine, serverNames), "-keyout",
                    newKey, "-out", newCert},
                   077);
    // Failures are collected in placed instead of returned at once, so the two unlinks at the end
    // run on every path from here. The copy is written before the renames: if the process stops in
    // between, no made certificate is in place without the copy that identifies it.
    Status placed = Status::Ok();
    const std::optional<std::string> madeCert = made.Succeeded() ? FileText(newCert) : std::nullopt;
    if (!made.Succeeded()) {
        placed = Status::Error("openssl could not make a self-signed certificate (" +
                               DescribeWaitStatus(made.waitStatus) + "): " + made.output);
    } else if (!madeCert) {
        placed = Status::Error("openssl wrote no readable certificate to " + newCert);
    } else if (!tav_support::ReplaceFileAtomically(InItsFolder(MadeCertificateCopy(certFile)), *madeCert,
                                                   0644)) {
        placed = Status::FromErrno("cannot keep the copy of the new certificate at " +
                                   MadeCertificateCopy(certFile));
    } else if (::chmod(newKey.c_str(), 0600) != 0 || ::chmod(newCert.c_str(), 0644) != 0) {
        // Under umask 077 openssl's files carry no rights for group or others, so the certificate
        // needs 0644 set explicitly.
        placed = tav_support::Status::FromErrno("cannot set the mode of the new TLS pair");
    } else if (::rename(newKey.c_str(), keyFile.c_str()) != 0 ||
               ::rename(newCert.c_str(), certFile.c_str()) != 0) {
        placed = tav_support::Status::FromErrno("cannot put the new TLS pair in place");
    }
    ::unlink(newCert.c_str());
    ::unlink(newKey.c_str());
    return placed;
}

}  // namespace httpd

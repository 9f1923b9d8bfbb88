// The web host's two commands of apihost, run with $NIMB_ROOT already set:
//   apihost [--root DIR] [--module FILE]... serve [--listen ADDR:PORT] [--www DIR] [--nginx PROGRAM]
//                                                 [--request-deadline SECONDS] [--ready-file PATH]
//   apihost [--root DIR] [--module FILE]... serve --no-httpd [--listen ADDR:PORT]
//                                                 [--request-deadline SECONDS] [--ready-file PATH]
//   apihost [--root DIR] passwd
#pragma once

#include <string>
#include <vector>

#include "server/web/routing/api_gateway.h"

namespace web {

// Serves until SIGTERM or SIGINT: 0 after a clean stop, 1 when it cannot
// start or nginx in front ended on its own (with a message on standard
// error), 2 for bad arguments. The admin page is taken from defaultPageDir
// unless --www names another folder.
int RunServe(const std::vector<std::string>& args, ApiGateway& gateway, const std::string& defaultPageDir);

// Sets the admin password from one line of standard input, or asked twice
// on a terminal: 0 when stored, 1 when it cannot be stored, 2 for bad
// arguments or input.
int RunPasswd(const std::vector<std::string>& args);

}  // namespace web

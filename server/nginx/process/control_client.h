// Asks nginx, over its local control socket, which config generation its
// workers serve with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace httpd {

// The generation a worker answers at /-/generation, or nothing when none
// answered within timeout.
std::optional<std::uint64_t> QueryGeneration(const std::string& socketPath,
                                             std::chrono::milliseconds timeout);

}  // namespace httpd

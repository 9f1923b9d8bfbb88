#include "tools/apihost/standard_io.h"

namespace apihost {

bool ReadAll(std::istream& in, std::string& text) {
    // Blocks, not characters: a request of a million list items is tens of
    // MiB, and a byte-wise read through the stdio-synced std::cin costs a
    // library call per byte.
    text.clear();
    constexpr std::streamsize kBlock = 64 * 1024;
    char block[kBlock];
    while (in.read(block, kBlock) || in.gcount() > 0) {
        text.append(block, static_cast<size_t>(in.gcount()));
    }
    return !in.bad();
}

}  // namespace apihost

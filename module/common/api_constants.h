// The values every API of the module answers with in the same way. What the
// APIs store, and the "yes" and "no" of a switched setting, are the stored
// names of support/stored_names.h.
#pragma once

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

// The error codes of an answer: the parameters were refused and nothing was
// written, or storing a change failed.
constexpr int kErrorInvalidParams = 3800;
constexpr int kErrorStoreFailed = 117;

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB

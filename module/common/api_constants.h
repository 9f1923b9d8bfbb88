// The values every API of the module answers with or stores in the same way.
#pragma once

namespace NIMB {
namespace Core {
namespace Security {
namespace TAV {

// The error codes of an answer: the parameters were refused and nothing was
// written, or storing a change failed.
constexpr int kErrorInvalidParams = 3800;
constexpr int kErrorStoreFailed = 117;

// The stored texts of a switched setting.
constexpr char kYes[] = "yes";
constexpr char kNo[] = "no";

}  // namespace TAV
}  // namespace Security
}  // namespace Core
}  // namespace NIMB

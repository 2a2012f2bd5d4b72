#pragma once
// What a phase reports: nothing on success, or an error whose text reaches Python.

#include <optional>
#include <string>

namespace tessaron {

struct PhaseError {
    std::string message;
};

using PhaseResult = std::optional<PhaseError>;  // empty: success

}  // namespace tessaron

// Fuzzes the go.mod reader with UTF-8 texts (the imports phase skips other files).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "languages/walk.h"
#include "phases/go_module.h"
#include "text.h"

using tessaron::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tessaron::fuzzing::as_text(data, size);
    // Inputs that are not UTF-8 end the run early, so only texts the reader is meant to handle
    // reach the checks.
    if (!tessaron::is_valid_utf8(text)) return 0;
    const auto module = tessaron::go_module_of(text);
    // A text with no module path passes without checks.
    if (!module) return 0;
    require(tessaron::is_valid_utf8(*module), "module path is UTF-8");
    require(module->find('\n') == std::string::npos, "module path is one line");
    require(tessaron::trim_unicode_whitespace(*module) == *module, "module path is trimmed");
    // The path must occur verbatim in the input, so it is a substring of the text rather than text
    // the reader built.
    require(text.find(*module) != std::string_view::npos, "module path is taken from the text");
    return 0;
}

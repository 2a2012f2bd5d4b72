// Fuzzes the JSON string writer: any bytes are written as one JSON string, with
// the short escapes where they exist and no raw control characters, that reads
// back to UTF-8 text: the same bytes when the input is UTF-8 (bytes that are not
// UTF-8 are replaced).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "languages/walk.h"
#include "output.h"

using tessaron::fuzzing::require;

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper-case digits are not written
}

// Reads back a string the writer produced; false when it is not the expected form.
bool read_back(std::string_view json, std::string& out) {
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return false;
    json = json.substr(1, json.size() - 2);
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i == json.size()) return false;
        switch (json[i]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case 'b': out.push_back('\b'); break;
            case 't': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'f': out.push_back('\f'); break;
            case 'r': out.push_back('\r'); break;
            case 'u': {
                if (json.size() - i < 5 || json.substr(i + 1, 2) != "00") return false;
                const int high = hex_digit(json[i + 3]);
                const int low = hex_digit(json[i + 4]);
                if (high < 0 || low < 0) return false;
                const char byte = static_cast<char>(high * 16 + low);
                // Only control characters without a short form are written as \u00XX.
                if (byte >= 0x20 || byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r')
                    return false;
                out.push_back(byte);
                i += 4;
                break;
            }
            default: return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tessaron::fuzzing::as_text(data, size);
    std::string json = "prefix";
    tessaron::write_json_string(text, json);
    require(json.starts_with("prefix"), "the writer appends");
    std::string back;
    require(read_back(std::string_view(json).substr(6), back), "the writer produces one escaped JSON string");
    require(tessaron::is_valid_utf8(back), "the string reads back to UTF-8");
    if (tessaron::is_valid_utf8(text)) require(back == text, "UTF-8 text reads back to the same bytes");
    return 0;
}

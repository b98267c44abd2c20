#pragma once

#include <string>
#include <string_view>

namespace nivora::sessions {

// The nine characters that file systems or shells refuse (/ \ : * ? " < > |) and the control
// characters (below 32, 127 to 159) each become one blank.
std::string clean_file_name(std::string_view name);

struct ExportName {
    std::string stem;      // never empty
    std::string extension; // may be empty: "abc." keeps its bare dot
};

// The cleaned, trimmed name split at its last dot; "md" when it has none.
ExportName export_name(std::string_view name);

} // namespace nivora::sessions

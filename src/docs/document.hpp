#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

namespace nivora::docs {

// The document columns, in the one order every statement reads and writes them.
inline constexpr std::string_view DOCUMENT_COLUMNS =
    "id, title, file_name, pages, chars, outline, created_at";

// A row of DOCUMENT_COLUMNS as the connection reads it.
using DocumentRow = std::tuple<std::string, std::string, std::string, std::int64_t, std::int64_t,
                               std::string, std::int64_t>;

struct Document {
    std::string id;
    std::string title;
    std::string file_name;
    std::int64_t pages = 0;
    std::int64_t chars = 0;
    Json outline = Json::array();
    std::int64_t created_at = 0;
};

// The stored outline text is read back as JSON; text that does not parse reads as [].
Document document_from_row(DocumentRow&& row);
Json to_json(const Document& document);

// A passage of a document: a chunk, or a whole page with page_start == page_end.
struct DocPassage {
    std::int64_t page_start = 0;
    std::int64_t page_end = 0;
    std::string text;
};
Json to_json(const DocPassage& passage);

inline constexpr std::string_view INVALID_DOCUMENT_ID = "invalid document id";

// Whether `id` is a UUID in one of its textual forms, hex digits in either case: 32 digits;
// 8-4-4-4-12 with hyphens; that inside braces; or that after "urn:uuid:" (any case). None of
// these holds a path separator or a dot, so the file name stays inside its folder.
bool is_document_id(std::string_view id);

// `docs_dir`/<id as received>.pdf, or INVALID_DOCUMENT_ID.
Result<std::filesystem::path> doc_pdf_path(const std::filesystem::path& docs_dir,
                                           std::string_view id);

} // namespace nivora::docs

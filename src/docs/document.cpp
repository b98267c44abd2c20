/*
 * Converts stored document rows and passages to JSON, and guards the path from a document id to
 * its PDF. A row becomes a Document by moving its strings and parsing its outline text, and
 * to_json then writes that outline as nested JSON rather than as a string. On the file side,
 * doc_pdf_path lets an id into a file name only after is_document_id has accepted its form.
 */
#include "docs/document.hpp"

#include <cctype>
#include <utility>

namespace nivora::docs {
namespace {

bool is_hex(char c)
{
    // The cast matters: isxdigit is undefined for a negative char other than EOF, which a
    // non-ASCII byte can be.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Empty text passes, so the caller must settle the length first.
bool all_hex(std::string_view text)
{
    for (char c : text) {
        if (!is_hex(c)) return false;
    }
    return true;
}

// 8-4-4-4-12 hex digits.
bool is_hyphenated(std::string_view id)
{
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? id[i] != '-' : !is_hex(id[i])) return false;
    }
    return true;
}

// Only `text` is folded, so `prefix` must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

} // namespace

Document document_from_row(DocumentRow&& row)
{
    // The names bind by position, in DOCUMENT_COLUMNS order. Swapping two of the same type, such
    // as title and file_name, would still compile and silently mix up the fields.
    auto& [id, title, file_name, pages, chars, outline, created_at] = row;
    auto parsed = parse_json(outline);
    return Document{std::move(id),
                    std::move(title),
                    std::move(file_name),
                    pages,
                    chars,
                    parsed ? std::move(parsed).value() : Json::array(),
                    created_at};
}

Json to_json(const Document& document)
{
    return Json{{"id", document.id},
                {"title", document.title},
                {"file_name", document.file_name},
                {"pages", document.pages},
                {"chars", document.chars},
                {"outline", document.outline},
                {"created_at", document.created_at}};
}

Json to_json(const DocPassage& passage)
{
    return Json{
        {"page_start", passage.page_start}, {"page_end", passage.page_end}, {"text", passage.text}};
}

bool is_document_id(std::string_view id)
{
    constexpr std::string_view URN_PREFIX = "urn:uuid:";
    // The length alone picks the one form to test: 36 for the hyphenated id, 38 with two braces,
    // and 45 for the 9 characters of the prefix plus 36.
    switch (id.size()) {
    case 32:
        return all_hex(id);
    case 36:
        return is_hyphenated(id);
    case 38:
        return id.front() == '{' && id.back() == '}' && is_hyphenated(id.substr(1, 36));
    case 45:
        return starts_with_ignoring_case(id, URN_PREFIX) &&
               is_hyphenated(id.substr(URN_PREFIX.size()));
    default:
        return false;
    }
}

Result<std::filesystem::path> doc_pdf_path(const std::filesystem::path& docs_dir,
                                           std::string_view id)
{
    // Must come before the join: an absolute right-hand path would replace docs_dir altogether.
    if (!is_document_id(id)) return Error{std::string(INVALID_DOCUMENT_ID)};
    return docs_dir / (std::string(id) + ".pdf");
}

} // namespace nivora::docs

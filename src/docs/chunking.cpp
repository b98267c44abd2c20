#include "docs/chunking.hpp"

#include "base/unicode.hpp"

#include <string_view>

namespace nivora::docs {
namespace {

constexpr std::string_view PARAGRAPH_BREAK = "\n\n";
constexpr std::string_view SENTENCE_END = ". ";

bool is_continuation_byte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 && byte <= 0xBF;
}

// The trimmed, non-empty pieces between "\n\n" separators, found left to right.
std::vector<std::string> paragraphs_of(std::string_view page)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = page.find(PARAGRAPH_BREAK, from);
        const std::string_view piece =
            page.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        std::string trimmed = trim_unicode_space(piece);
        if (!trimmed.empty()) out.push_back(std::move(trimmed));
        if (at == std::string_view::npos) break;
        from = at + PARAGRAPH_BREAK.size();
    }
    return out;
}

// Where to cut an over-long chunk: never inside a character, and after the last ". " of the
// head when that leaves a head of at least SENTENCE_CUT_MIN bytes.
std::size_t cut_position(std::string_view buffer)
{
    std::size_t cut = CHUNK_TARGET;
    while (cut > 0 && is_continuation_byte(buffer[cut]))
        --cut;
    if (cut == 0) cut = CHUNK_TARGET; // not UTF-8 at all: a cut anywhere makes progress
    if (cut >= SENTENCE_END.size()) {
        const std::size_t sentence = buffer.rfind(SENTENCE_END, cut - SENTENCE_END.size());
        if (sentence != std::string_view::npos &&
            sentence + SENTENCE_END.size() >= SENTENCE_CUT_MIN) {
            cut = sentence + SENTENCE_END.size();
        }
    }
    return cut;
}

} // namespace

std::vector<DocChunk> chunk_pages(std::span<const std::string> pages)
{
    std::vector<DocChunk> chunks;
    std::string buffer;
    std::int64_t start = 1;
    auto store = [&](std::string text, std::int64_t page_end) {
        chunks.push_back(DocChunk{std::move(text), start, page_end});
    };

    for (std::size_t index = 0; index < pages.size(); ++index) {
        const auto page = static_cast<std::int64_t>(index) + 1;
        if (buffer.empty()) start = page;
        for (std::string& paragraph : paragraphs_of(pages[index])) {
            if (!buffer.empty() && buffer.size() + paragraph.size() > CHUNK_TARGET) {
                store(std::move(buffer), page);
                buffer.clear();
                start = page;
            }
            if (buffer.empty()) {
                buffer = std::move(paragraph);
            } else {
                buffer += PARAGRAPH_BREAK;
                buffer += paragraph;
            }
            if (buffer.size() > CHUNK_MAX) {
                // Cut through a view, so a page-long paragraph is copied once, not per head.
                std::string_view rest = buffer;
                while (rest.size() > CHUNK_MAX) {
                    const std::size_t cut = cut_position(rest);
                    store(std::string(rest.substr(0, cut)), page);
                    rest = skip_unicode_space(rest.substr(cut));
                    start = page;
                }
                buffer = std::string(rest);
            }
        }
        if (buffer.size() > PAGE_CARRY_MAX) {
            store(std::move(buffer), page);
            buffer.clear();
        }
    }
    if (!trim_unicode_space(buffer).empty())
        store(std::move(buffer), static_cast<std::int64_t>(pages.size()));
    return chunks;
}

} // namespace nivora::docs

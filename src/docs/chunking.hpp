#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nivora::docs {

// Chunk sizes, in bytes of UTF-8 text.
constexpr std::size_t CHUNK_TARGET = 1100;    // a paragraph that would pass this starts a chunk
constexpr std::size_t CHUNK_MAX = 2200;       // a chunk longer than this is cut
constexpr std::size_t SENTENCE_CUT_MIN = 551; // a cut after ". " must be at least this far in
constexpr std::size_t PAGE_CARRY_MAX = 365;   // a chunk this short runs on into the next page

// One search passage before it is stored; pages are 1-based.
struct DocChunk {
    std::string text;
    std::int64_t page_start = 0;
    std::int64_t page_end = 0;

    bool operator==(const DocChunk&) const = default;
};

// Splits page texts (page 1 first) into passages of about CHUNK_TARGET bytes: paragraphs kept
// whole where they fit, long ones cut at a sentence end in the second half of the cut or else
// at a character boundary, short pages run on into the next. Pure; any thread.
std::vector<DocChunk> chunk_pages(std::span<const std::string> pages);

} // namespace nivora::docs

/*
 * Pins down how chunk_pages cuts the pages of a book into chunks: by a table of exact sizes and
 * page ranges at the byte limits, by the exact text of two small examples, and by rules that 300
 * random books must keep. The table builds its pages with run_of, so the expected sizes are plain
 * sums, and shape reduces each chunk to the numbers that Expected compares. The random books are
 * judged by joining their chunks and comparing them with the pages once without_space has stripped
 * both, since cutting and joining may change nothing but white space.
 */
#include "base/unicode.hpp"
#include "docs/chunking.hpp"
#include "docs/fixture.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nivora::docs {
namespace {

using test::run_of;

// Size in bytes, then the first and last page, counted from 1 and both inclusive.
struct Expected {
    std::size_t size;
    std::int64_t page_start;
    std::int64_t page_end;
};

// Leaves the text out, so that a failed case prints a few numbers instead of thousands of letters.
std::vector<Expected> shape(const std::vector<DocChunk>& chunks)
{
    std::vector<Expected> out;
    for (const auto& chunk : chunks)
        out.push_back({chunk.text.size(), chunk.page_start, chunk.page_end});
    return out;
}

// Lives in the namespace of Expected so that argument-dependent lookup finds it when gtest
// compares the vectors.
bool operator==(const Expected& a, const Expected& b)
{
    return a.size == b.size && a.page_start == b.page_start && a.page_end == b.page_end;
}

// gtest looks this function up by name; without it a failure would print the raw bytes of the
// struct.
void PrintTo(const Expected& e, std::ostream* out)
{
    *out << "{" << e.size << " bytes, pages " << e.page_start << "-" << e.page_end << "}";
}

TEST(ChunkPages, CutsAndCarriesAtTheByteLimits)
{
    // 549 bytes, then ". " at 549, then the rest of a long paragraph.
    const std::string sentence_at_549 = run_of(549) + ". " + run_of(2000, 'b');
    // Both strings are 2,551 bytes long. The sentence end at 549 allows a cut at 551 and leaves
    // 2,000; the one at 548 would mean a cut at 550, which is refused, so the piece runs to 1100
    // and leaves 1,451.
    const std::string sentence_at_548 = run_of(548) + ". " + run_of(2001, 'b');
    // "é" takes bytes 1099 and 1100, so a cut at 1100 would split it.
    const std::string accent_across_1100 = run_of(1099) + "é" + run_of(1200, 'b');

    struct Case {
        const char* name;
        std::vector<std::string> pages;
        std::vector<Expected> chunks;
    };
    // A join costs two bytes for the blank line: 300 + 2 + 300 = 602, and 600 + 2 + 500 = 1,102
    // still fits where 1,103 does not. A chunk of up to 365 bytes is carried to the next page, one
    // of 366 is stored where it is. 5,000 bytes give three cuts of 1,100 and a rest of 1,700,
    // which stays whole. A blank page still counts in the numbering, hence page 3.
    const Case cases[] = {
        {"no pages", {}, {}},
        {"two short pages join across the break", {run_of(300), run_of(300)}, {{602, 1, 2}}},
        {"365 bytes are carried to the last page", {run_of(365), run_of(10)}, {{377, 1, 2}}},
        {"366 bytes are stored on their page",
         {run_of(366), run_of(10)},
         {{366, 1, 1}, {10, 2, 2}}},
        {"600 + 500 join up to 1,102 bytes", {run_of(600) + "\n\n" + run_of(500)}, {{1102, 1, 1}}},
        {"600 + 501 store the 600 first",
         {run_of(600) + "\n\n" + run_of(501)},
         {{600, 1, 1}, {501, 1, 1}}},
        {"5,000 bytes without a sentence end",
         {run_of(5000)},
         {{1100, 1, 1}, {1100, 1, 1}, {1100, 1, 1}, {1700, 1, 1}}},
        {"sentence end at 549 cuts after it", {sentence_at_549}, {{551, 1, 1}, {2000, 1, 1}}},
        {"sentence end at 548 is too early", {sentence_at_548}, {{1100, 1, 1}, {1451, 1, 1}}},
        {"a cut never splits a character", {accent_across_1100}, {{1099, 1, 1}, {1202, 1, 1}}},
        {"a white-space page adds nothing",
         {run_of(400), " \n\n\t \xC2\xA0", run_of(400)},
         {{400, 1, 1}, {400, 3, 3}}},
        {"a carried chunk ends on the last page",
         {run_of(400), run_of(100), "  "},
         {{400, 1, 1}, {100, 2, 3}}},
        // A short chunk carried from page 1 and stored before page 2's long paragraph is
        // marked as ending on page 2.
        {"a carried chunk stored before a long paragraph",
         {run_of(200), run_of(1000)},
         {{200, 1, 2}, {1000, 2, 2}}},
        {"three line feeds are one break", {run_of(300) + "\n\n\n" + run_of(300)}, {{602, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares whole vectors, so a missing, extra or reordered chunk fails as well.
        EXPECT_EQ(shape(chunk_pages(c.pages)), c.chunks);
    }
}

TEST(ChunkPages, KeepsTheTextOfEachPiece)
{
    const std::vector<std::string> pages = {"  Primeiro parágrafo.\n\n\n Segundo.  ", "Terceiro."};
    const auto chunks = chunk_pages(pages);
    ASSERT_EQ(chunks.size(), 1U);
    // Each paragraph loses its outer spaces, and exactly one blank line joins them, within a page
    // and across the page break alike.
    EXPECT_EQ(chunks[0].text, "Primeiro parágrafo.\n\nSegundo.\n\nTerceiro.");

    // A head cut at a sentence keeps its ". "; what follows loses its leading white space.
    const std::string long_paragraph = run_of(600) + ".  \xC2\xA0" + run_of(2000, 'b');
    const auto cut = chunk_pages(std::vector<std::string>{long_paragraph});
    ASSERT_EQ(cut.size(), 2U);
    // 602 bytes: the run, the full stop and one space. The second space and the no-break space
    // belong to neither chunk.
    EXPECT_EQ(cut[0].text, run_of(600) + ". ");
    EXPECT_EQ(cut[1].text, run_of(2000, 'b'));
}

// Works on code points because the no-break space and the em space take several bytes. The list
// must cover each kind of white space among the random pieces; a new one there has to be added
// here.
std::string without_space(const std::string& text)
{
    std::string out;
    for_each_code_point(text, [&](char32_t code_point, std::size_t begin, std::size_t end) {
        const bool space = code_point == U' ' || code_point == U'\n' || code_point == U'\t' ||
                           code_point == 0xA0 || code_point == 0x2003;
        if (!space) out.append(text, begin, end - begin);
        return true;
    });
    return out;
}

TEST(ChunkPages, RandomBooksLoseNothingAndKeepTheLimits)
{
    const std::vector<std::string> pieces = {"palavra",
                                             "é",
                                             "ção",
                                             "字",
                                             ". ",
                                             " ",
                                             "\n\n",
                                             "\n",
                                             "\t",
                                             "\xC2\xA0",
                                             "\xE2\x80\x83",
                                             "x",
                                             "frase longa sem ponto"};
    // The fixed seed and the plain % give the same books with every standard library, which the
    // distribution classes would not, so the book number in a failure is enough to reproduce it.
    std::mt19937 random(20240601);
    for (int book = 0; book < 300; ++book) {
        SCOPED_TRACE(book);
        // 0 to 11 pages, so a book without pages occurs too.
        std::vector<std::string> pages(random() % 12);
        std::string all;
        for (auto& page : pages) {
            const std::size_t target = random() % 6000;
            // Some pages are one long paragraph, others many short ones.
            const bool long_runs = random() % 3 == 0;
            while (page.size() < target) {
                const auto& piece = pieces[random() % pieces.size()];
                // Draws again without growing the page; the other pieces are never empty, so the
                // loop still ends.
                if (long_runs && piece == "\n\n") continue;
                page += piece;
            }
            all += page;
        }
        const auto chunks = chunk_pages(pages);
        std::string joined;
        std::int64_t last_start = 1;
        for (const auto& chunk : chunks) {
            EXPECT_LE(chunk.text.size(), CHUNK_MAX);
            EXPECT_FALSE(chunk.text.empty());
            // Equal sizes mean that there was no leading white space to skip.
            EXPECT_EQ(skip_unicode_space(chunk.text).size(), chunk.text.size())
                << "starts with white space";
            EXPECT_LE(chunk.page_start, chunk.page_end);
            // Chunks come in reading order: a start page may repeat but never go back.
            EXPECT_GE(chunk.page_start, last_start);
            EXPECT_LE(chunk.page_end, static_cast<std::int64_t>(pages.size()));
            last_start = chunk.page_start;
            joined += chunk.text;
            // Half a character decodes as U+FFFD, which none of the pieces contains. Returning
            // false ends the walk at the first one, so a bad chunk reports it once.
            for_each_code_point(chunk.text, [](char32_t code_point, std::size_t, std::size_t) {
                EXPECT_NE(code_point, 0xFFFDU) << "a cut split a character";
                return code_point != 0xFFFD;
            });
        }
        // Equal strings mean that no visible character was lost, repeated or moved.
        EXPECT_EQ(without_space(joined), without_space(all));
    }
}

} // namespace
} // namespace nivora::docs

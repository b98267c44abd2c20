// A heavy learner's database, seeded as the commands write rows and indexed by the program's own
// first start; each command timed through the real router beside its SQL floor, run in the same
// loop on a second connection to the same file. Prints ratios (min of the rounds). Also checks
// that search and doc_search answer what the plain statements answer, rows and order.
//
//   bench_learner [A|B|C ...] [search|commands|concurrent|start ...] [--seed-cache DIR]
//
// Sizes default to A B and phases to all of them. With --seed-cache the database as the first
// start left it is kept in DIR and copied from there on the next run of that size: the seed is
// the same every time.

#include "app/backend.hpp"
#include "base/json.hpp"
#include "db/connection.hpp"
#include "db/message_index.hpp"
#include "db/sweep.hpp"
#include "db/transaction.hpp"
#include "support/temp_home.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "made_up_words.hpp"

namespace {

using namespace nivora;

// Row counts for one seeded database. The name is what the command line selects and what starts
// each printed line.
struct Size {
    const char* name;
    std::int64_t messages;
    std::int64_t sessions;
    std::int64_t ideas;
    std::int64_t edges;
    std::int64_t review_log;
    std::int64_t books;
};
constexpr Size SIZES[] = {
    {"A", 12'000, 100, 1'000, 1'700, 6'000, 10},
    {"B", 100'000, 2'000, 20'000, 35'000, 120'000, 100},
    {"C", 490'000, 2'000, 20'000, 35'000, 120'000, 300},
};
// Pages in each book. Every page is stored as one page row and one chunk row, so size B's 100
// books make 30,000 of each.
constexpr int PAGES = 300;
// Timed rounds for each measurement. start_phase also derives session numbers from the round, so
// raising this makes it use more of the seeded sessions.
constexpr int ROUNDS = 5;

// Takes the value out of a Result or throws its message; main catches that and ends the run with
// an error.
template <class T> T must(Result<T> result)
{
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(result).value();
}
void must(Result<void> result)
{
    if (!result) throw std::runtime_error(result.error().message);
}

// Common Portuguese words first, so their ranks follow Zipf's law; then made-up accented ones.
const char* const COMMON[] = {
    "de",     "que",   "a",      "o",       "e",    "do",      "da",     "em",       "um",
    "para",   "é",     "com",    "não",     "uma",  "os",      "no",     "se",       "na",
    "por",    "mais",  "as",     "dos",     "como", "mas",     "foi",    "ao",       "ele",
    "das",    "tem",   "à",      "seu",     "sua",  "ou",      "ser",    "quando",   "muito",
    "há",     "nos",   "já",     "está",    "eu",   "também",  "só",     "pelo",     "pela",
    "até",    "isso",  "ela",    "entre",   "era",  "depois",  "sem",    "mesmo",    "aos",
    "ter",    "seus",  "quem",   "nas",     "me",   "esse",    "eles",   "estão",    "você",
    "tinha",  "foram", "essa",   "num",     "nem",  "suas",    "meu",    "às",       "minha",
    "função", "valor", "número", "cálculo", "área", "equação", "limite", "derivada", "integral",
};
// 81 words. Ranks below this index COMMON directly, and the ranks above it go to made_up_word.
constexpr std::size_t COMMON_COUNT = sizeof(COMMON) / sizeof(COMMON[0]);

class Words {
public:
    // Word number i has weight 1 / (i + 1), over 81 common words and 4,000 made-up ones. The
    // distribution normalises the weights itself: "de" weighs 1, "que" 1/2 and "integral" 1/81,
    // which makes "de" about one word in nine.
    explicit Words(std::uint32_t seed) : m_random(seed)
    {
        std::vector<double> weights;
        for (std::size_t rank = 1; rank <= COMMON_COUNT + 4'000; ++rank)
            weights.push_back(1.0 / static_cast<double>(rank));
        m_zipf = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }
    std::string text(int words)
    {
        std::string out;
        for (int i = 0; i < words; ++i) {
            if (i) out += ' ';
            const std::size_t rank = m_zipf(m_random);
            // The rank is passed on whole, so the same rank has to give the same word each time
            // for the made-up words to repeat at their own rates.
            out += rank < COMMON_COUNT ? std::string(COMMON[rank])
                                       : bench::made_up_word(static_cast<std::uint32_t>(rank));
        }
        return out;
    }
    std::mt19937& random() { return m_random; }

private:
    std::mt19937 m_random;
    std::discrete_distribution<std::size_t> m_zipf;
};

// Marker words at fixed rates give the rare, medium and common queries known hit counts.
std::string with_markers(std::string text, std::int64_t i)
{
    // Row 17 and then every 50,000th, so the messages of size A hold the word once and those of
    // size B twice, at 17 and 50,017.
    if (i % 50'000 == 17) text += " quasímodo";
    if (i % 200 == 3) text += " tangente";
    if (i % 100 == 5) text += " regra da cadeia";
    return text;
}

// Builds an id in the shape of a UUID with the kind in front. The multiplication scatters the
// leading digits, so neighbouring rows do not get neighbouring keys in an index; the last group is
// i itself, which keeps ids of one kind distinct. id_of("m", 1) is
// m9e3779b1-0000-4000-8000-000000000001. Both the seed and the phases use it, so a phase can name
// a row without looking it up.
std::string id_of(const char* kind, std::int64_t i)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%08llx-0000-4000-8000-%012llx", kind,
                  static_cast<unsigned long long>(i * 2'654'435'761u % 0xFFFFFFFFu),
                  static_cast<unsigned long long>(i));
    return buffer;
}

// Prose of 40 words, markers included, then a question and a plan in fenced blocks. The blocks are
// serialised first and escaped again when the whole body is turned into text.
Json tutor_body(Words& words, std::int64_t i)
{
    std::string text = with_markers(words.text(40), i);
    text += "\n```zw-question\n";
    text += to_json_text(Json{{"prompt", words.text(8) + "?"},
                              {"options", {words.text(3), words.text(3), words.text(3)}},
                              {"answer", 1}});
    text += "\n```\n```zw-plan\n";
    text += to_json_text(Json{{"steps", Json::array({Json{{"label", words.text(3)}}})}});
    text += "\n```";
    return Json{{"text", text}};
}

// Needs the tables to exist already and writes all rows in one transaction. The order follows the
// references: sessions, then messages and ideas, then the links, reviews and log of those ideas,
// then books with their pages.
void seed(const std::filesystem::path& db_path, const Size& size)
{
    Words words(7);
    auto connection = must(db::Connection::open(db_path));
    must(connection.exec("PRAGMA foreign_keys = ON"));
    auto transaction = must(db::Transaction::begin(connection));
    const std::int64_t start_ms = 1'600'000'000'000;
    // Spreads the messages evenly over five years. For size B that is 157,680,000,000 ms / 100,000
    // = 1,576,800 ms, one message about every 26 minutes.
    const std::int64_t step_ms = 5LL * 365 * 86'400'000 / size.messages;
    for (std::int64_t s = 0; s < size.sessions; ++s) {
        const Json plan =
            Json::array({Json{{"id", "p1"}, {"label", words.text(3)}, {"status", "done"}},
                         Json{{"id", "p2"}, {"label", words.text(3)}, {"status", "current"}}});
        must(connection.execute(
            "INSERT INTO sessions(id, title, goal, mode, phase, plan, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, 'teach', 'teach', ?4, ?5, ?5)",
            id_of("s", s), words.text(4), words.text(6), to_json_text(plan), start_ms + s));
    }
    // Session 0 is the long one of a first year: 2,000 messages (or all of a small seed).
    const std::int64_t long_session = std::min<std::int64_t>(2'000, size.messages / 2);
    for (std::int64_t i = 0; i < size.messages; ++i) {
        // After the long session the messages go round the other sessions one at a time. With
        // 2,000 sessions, message 2,000 lands in session 1, message 3,998 in session 1,999 and
        // message 3,999 in session 1 again. The remainder needs at least two sessions.
        const std::int64_t session =
            i < long_session ? 0 : 1 + (i - long_session) % (size.sessions - 1);
        const bool learner = i % 2 == 0;
        Json body;
        // Tested before the learner's case, so a hidden row replaces whichever message would have
        // stood there. The insert below uses the same test to give it the assistant role, even on
        // an even row.
        if (i % 97 == 1) {
            body = Json{{"hidden", true}, {"text", words.text(30)}};
        } else if (learner) {
            body = Json{{"text", with_markers(words.text(14), i)}};
        } else {
            body = tutor_body(words, i);
        }
        must(connection.execute("INSERT INTO messages(id, session_id, role, body, created_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5)",
                                id_of("m", i), id_of("s", session),
                                learner && i % 97 != 1 ? "user" : "assistant", to_json_text(body),
                                start_ms + i * step_ms));
    }
    for (std::int64_t n = 0; n < size.ideas; ++n) {
        // A batch of ideas is learned at one moment, as the graph store writes them.
        const std::int64_t at = start_ms + (n / 4) * 3'600'000;
        must(connection.execute("INSERT INTO nodes(id, label, statement, session_id, created_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5)",
                                id_of("n", n), words.text(3), with_markers(words.text(12), n * 50),
                                id_of("s", n % size.sessions), at));
        must(connection.execute("INSERT INTO node_sessions(node_id, session_id) VALUES (?1, ?2)",
                                id_of("n", n), id_of("s", n % size.sessions)));
        // Due dates fall 0 to 899 days after the idea was learned, so they spread widely instead
        // of piling up on one day.
        must(connection.execute(
            "INSERT INTO reviews(node_id, stability, difficulty, due, last_review, reps) VALUES "
            "(?1, 2.5, 5.0, ?2, ?3, 1)",
            id_of("n", n), at + 86'400'000LL * (n % 900), at));
    }
    for (std::int64_t e = 0; e < size.edges; ++e) {
        const std::int64_t src = (e * 7 + 1) % size.ideas;
        const std::int64_t dst = (e * 13 + 5) % size.ideas;
        // The two formulas can meet: for e = 6,666 and 20,000 ideas both give 6,663. An idea is
        // never linked to itself, so that pair is left out.
        if (src == dst) continue;
        must(connection.execute("INSERT OR IGNORE INTO edges(src, dst) VALUES (?1, ?2)",
                                id_of("n", src), id_of("n", dst)));
    }
    // The log covers the same five years as the messages, in equal steps of its own: for size B
    // 157,680,000,000 ms / 120,000 = 1,314,000 ms. Ratings cycle through 1 to 4, and the ideas are
    // reviewed in turn.
    for (std::int64_t r = 0; r < size.review_log; ++r) {
        must(connection.execute("INSERT INTO review_log(node_id, rating, at) VALUES (?1, ?2, ?3)",
                                id_of("n", r % size.ideas), 1 + r % 4,
                                start_ms + r * (step_ms * size.messages / size.review_log)));
    }
    for (std::int64_t b = 0; b < size.books; ++b) {
        must(connection.execute(
            "INSERT INTO documents(id, title, file_name, pages, chars, outline, created_at) VALUES "
            "(?1, ?2, 'livro.pdf', ?3, 0, '[]', ?4)",
            id_of("d", b), words.text(3), PAGES, start_ms + b));
        // Books are written one after another, so the chunks of one book go in as a single run.
        // The restricted statement in doc_search_phase gains from this, since it bounds the search
        // by the book's lowest and highest chunk id.
        for (int page = 1; page <= PAGES; ++page) {
            // The marker number counts pages over the whole library, not within a book. Page 17 of
            // the first book gets the rare word, and the next is number 50,017, page 217 of book
            // 166, which only size C reaches.
            const std::string text = with_markers(words.text(120), b * PAGES + page);
            must(connection.execute("INSERT INTO doc_pages(doc_id, page, text) VALUES (?1, ?2, ?3)",
                                    id_of("d", b), page, text));
            must(connection.execute("INSERT INTO doc_chunks(doc_id, page_start, page_end, text) "
                                    "VALUES (?1, ?2, ?2, ?3)",
                                    id_of("d", b), page, text));
        }
    }
    // The first start builds the message index and runs the migrations.
    must(connection.exec("DELETE FROM msg_fts; DELETE FROM kv WHERE key LIKE 'migrated.%'"));
    must(transaction.commit());
}

// Waits until the file's data is on the disk. A descriptor opened for reading is enough for fsync,
// and it is closed before a failure is thrown.
void sync_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) throw std::runtime_error("cannot sync " + path.string());
}

double elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

// A running backend with a blocking call in front of it. The destructor drains the backend before
// the pointer releases it, so the end of a Host's scope is also the point where its work has
// ended.
class Host {
public:
    Host() { m_backend = must(app::Backend::start({})); }
    ~Host() { m_backend->drain(); }
    Json call(const std::string& name, const Json& args)
    {
        // Turns the callback into a wait: invoke hands over the call, and the future blocks until
        // the reply is set. The callback holds a reference to this local promise, which stays
        // alive because the function waits here for the answer.
        std::promise<lib::Reply> answer;
        auto future = answer.get_future();
        lib::Call call;
        call.name = name;
        call.args = args;
        if (!m_backend->invoke(std::move(call),
                               [&answer](lib::Reply reply) { answer.set_value(std::move(reply)); }))
            throw std::runtime_error("no command " + name);
        auto reply = must(future.get());
        // A reply held in another form than Json is an error here, since the phases compare and
        // read answers as values.
        auto* json = std::get_if<Json>(&reply);
        if (!json) throw std::runtime_error(name + " answered bytes");
        return *json;
    }

private:
    std::unique_ptr<app::Backend> m_backend;
};

// Times a single run; the minimum over the rounds is taken in report.
double best_of(const std::function<void()>& fn)
{
    auto start = std::chrono::steady_clock::now();
    fn();
    return elapsed_ms(start);
}

// Min over the rounds of the command, of its floor and, when given, of the statement the
// command ran before, taken alternately.
void report(const char* size, const std::string& what, const std::function<void()>& command,
            const std::function<void()>& floor, const std::function<void()>& old = {})
{
    double best_command = INFINITY;
    double best_floor = INFINITY;
    double best_old = INFINITY;
    // One untimed run of each comes first, so the cost of cold caches is not charged to the one
    // that starts. Each function therefore runs ROUNDS + 1 = 6 times, and one that uses up its
    // data must find fresh data on every call.
    command();
    floor();
    if (old) old();
    for (int round = 0; round < ROUNDS; ++round) {
        best_command = std::min(best_command, best_of(command));
        best_floor = std::min(best_floor, best_of(floor));
        if (old) best_old = std::min(best_old, best_of(old));
    }
    // The divisor is held at 0.001 ms or more, so a floor too quick to measure does not divide by
    // zero.
    std::printf("%s  %-26s %9.2f ms  floor %9.2f ms  ratio %6.2f", size, what.c_str(), best_command,
                best_floor, best_command / std::max(best_floor, 0.001));
    if (old)
        std::printf("   old statement %9.2f ms (%.2f x floor)", best_old, best_old / best_floor);
    std::printf("\n");
    std::fflush(stdout);
}

// The plain statement whose rows the search command's messages must equal. The keys are part of
// that comparison, so they have to be spelled as in the command's answer.
Json message_hits(db::Connection& floor, const std::string& match)
{
    Json hits = Json::array();
    // bm25 gives better matches lower numbers, so ascending order puts the best first. The snippet
    // marks hits with the characters 2 and 3 and holds at most 16 tokens. Messages of trashed
    // sessions are left out.
    must((floor.query_each<std::string, std::string, std::string, std::string, std::string>(
        "SELECT m.id, m.session_id, s.title, m.role, snippet(msg_fts, 0, char(2), char(3), '…', "
        "16)\nFROM msg_fts JOIN messages m ON m.id = msg_fts.msg_id JOIN sessions s ON s.id = "
        "m.session_id\nWHERE msg_fts MATCH ?1 AND s.deleted_at IS NULL\nORDER BY bm25(msg_fts) "
        "LIMIT 6",
        [&](std::string id, std::string session_id, std::string title, std::string role,
            std::string snippet) {
            hits.push_back(Json{{"id", id},
                                {"session_id", session_id},
                                {"session_title", title},
                                {"role", role},
                                {"snippet", snippet}});
        },
        match)));
    return hits;
}

// The same for book passages, with a limit of 5 against the messages' 6. The index's rowid is the
// chunk's id, which is how a hit finds its page and its book.
Json passage_hits(db::Connection& floor, const std::string& match)
{
    Json hits = Json::array();
    must((floor.query_each<std::string, std::string, std::int64_t, std::string>(
        "SELECT c.doc_id, d.title, c.page_start, snippet(doc_fts, 0, char(2), char(3), '…', 16)\n"
        "FROM doc_fts JOIN doc_chunks c ON c.id = doc_fts.rowid JOIN documents d ON d.id = "
        "c.doc_id\nWHERE doc_fts MATCH ?1\nORDER BY bm25(doc_fts) LIMIT 5",
        [&](std::string doc_id, std::string title, std::int64_t page, std::string snippet) {
            hits.push_back(Json{
                {"doc_id", doc_id}, {"doc_title", title}, {"page", page}, {"snippet", snippet}});
        },
        match)));
    return hits;
}

// Quotes each term and adds a star, so the index matches it as a prefix; terms set side by side
// must all match. {"regra", "cadeia"} becomes "regra"* "cadeia"*. Quotes inside a term are not
// doubled, so terms must not contain any.
std::string prefix_query(const std::vector<std::string>& terms)
{
    std::string out;
    for (const auto& term : terms) {
        if (!out.empty()) out += ' ';
        out += "\"" + term + "\"*";
    }
    return out;
}

// Counted over all sizes and phases; main turns a count above zero into a failing exit code.
int mismatches = 0;
// Prints both answers and carries on, so one difference does not hide later ones or cost the
// timings.
void expect_same(const char* size, const std::string& what, const Json& got, const Json& want)
{
    if (got == want) return;
    ++mismatches;
    std::printf("%s  MISMATCH %s\n  got  %s\n  want %s\n", size, what.c_str(), got.dump().c_str(),
                want.dump().c_str());
}

// An empty list of phases means all of them, and an empty cache path means no cache.
struct Options {
    std::vector<std::string> phases;
    std::filesystem::path seed_cache;
    bool runs(const char* phase) const
    {
        return phases.empty() || std::find(phases.begin(), phases.end(), phase) != phases.end();
    }
};

// Returns the running host on the seeded file, its index built by the first start.
std::unique_ptr<Host> seed_and_start(const std::filesystem::path& db_path, const Size& size,
                                     const Options& options)
{
    auto start = std::chrono::steady_clock::now();
    const auto cached = options.seed_cache / (std::string(size.name) + ".db");
    // The copy replaces the database that the caller's first start created, so no connection may
    // be open on it at this point.
    if (!options.seed_cache.empty() && std::filesystem::exists(cached)) {
        std::filesystem::copy_file(cached, db_path,
                                   std::filesystem::copy_options::overwrite_existing);
        // On the disk before the host starts: else the first sync of the file (the checkpoint
        // after start) writes the whole copy back while the first commands run.
        sync_file(db_path);
        std::printf("%s  seeded and indexed copy from %s in %.1f s\n", size.name, cached.c_str(),
                    elapsed_ms(start) / 1000);
        return std::make_unique<Host>();
    }
    // Without a cached copy the rows are written here, and the start that follows is timed on its
    // own because it builds the index.
    seed(db_path, size);
    std::printf("%s  seeded in %.1f s\n", size.name, elapsed_ms(start) / 1000);
    start = std::chrono::steady_clock::now();
    auto host = std::make_unique<Host>();
    std::printf("%s  first start (index built) %.1f s\n", size.name, elapsed_ms(start) / 1000);
    if (options.seed_cache.empty()) return host;
    // The last connection to close moves the log into the file and removes it.
    host.reset();
    std::filesystem::create_directories(options.seed_cache);
    // Copied only once the host is gone, so the single database file holds everything. It is taken
    // after the first start, so a later run skips the seeding and the indexing alike.
    std::filesystem::copy_file(db_path, cached, std::filesystem::copy_options::overwrite_existing);
    return std::make_unique<Host>();
}

// For each query, first compares the command's answer with the plain statements, then times it.
// The comparison happens once, outside the rounds.
void search_phase(const Size& size, Host& host, db::Connection& floor)
{
    struct Query {
        const char* kind;
        std::vector<std::string> terms;
    };
    const Query queries[] = {
        {"rare", {"quasímodo"}},
        {"medium", {"tangente"}},
        {"common", {"cadeia"}},
        {"very common", {"que"}},
        {"two words", {"regra", "cadeia"}},
        {"5-letter prefix", {"deriv"}},
        {"2-letter prefix", {"de"}},
    };
    for (const auto& query : queries) {
        std::string text;
        for (const auto& term : query.terms)
            text += (text.empty() ? "" : " ") + term;
        // The command gets the words as typed, while the statements need the index's own syntax;
        // the two must mean the same for the comparison to hold.
        const std::string match = prefix_query(query.terms);
        const Json answer = host.call("search", {{"text", text}});
        expect_same(size.name, std::string("search messages ") + query.kind, answer["messages"],
                    message_hits(floor, match));
        expect_same(size.name, std::string("search passages ") + query.kind, answer["passages"],
                    passage_hits(floor, match));
        report(
            size.name, std::string("search ") + query.kind,
            [&] {
                host.call("search", {{"text", text}});
            },
            [&] {
                // The floor only ranks and cuts, with the same limits of 6 and 5 as the full
                // statements. Joins, titles and snippets are left out, so the ratio shows what
                // they add to the bare index search.
                must(floor.query_all<std::int64_t>("SELECT rowid FROM msg_fts WHERE msg_fts MATCH "
                                                   "?1 ORDER BY rank LIMIT 6",
                                                   match));
                must(floor.query_all<std::int64_t>("SELECT rowid FROM doc_fts WHERE doc_fts MATCH "
                                                   "?1 ORDER BY rank LIMIT 5",
                                                   match));
            },
            [&] {
                // The full statements stand in as the old form, so the line also shows how far
                // they are from the floor.
                message_hits(floor, match);
                passage_hits(floor, match);
            });
    }
}

void doc_search_phase(const Size& size, Host& host, db::Connection& floor)
{
    // doc_search against the plain statement restricted to the document.
    const std::string book = id_of("d", size.books / 2);
    for (const char* word : {"tangente", "função"}) {
        const Json args = {{"id", book}, {"text", word}, {"limit", 8}};
        // Quoted but without a star, so whole words are matched here, unlike in the search phase.
        const std::string match = std::string("\"") + word + "\"";
        // Runs either statement with the same three values: the book as ?1, the match as ?2 and
        // the limit of 8 as ?3, equal to the one in args.
        const auto plain = [&](const char* sql) {
            Json rows = Json::array();
            must((floor.query_each<std::int64_t, std::int64_t, std::string>(
                sql,
                [&](std::int64_t first, std::int64_t last, std::string text) {
                    rows.push_back(Json{{"page_start", first}, {"page_end", last}, {"text", text}});
                },
                book, match, 8)));
            return rows;
        };
        const char* whole =
            "SELECT c.page_start, c.page_end, c.text FROM doc_fts JOIN doc_chunks c ON c.id = "
            "doc_fts.rowid WHERE doc_fts MATCH ?2 AND c.doc_id = ?1 ORDER BY bm25(doc_fts) LIMIT "
            "?3";
        // The rowid range keeps the index from visiting matches in other books. The test on doc_id
        // stays, because a range of ids alone does not prove that each chunk in it belongs to this
        // book.
        const char* restricted =
            "SELECT c.page_start, c.page_end, c.text FROM doc_fts JOIN doc_chunks c ON c.id = "
            "doc_fts.rowid WHERE doc_fts MATCH ?2 AND c.doc_id = ?1 AND doc_fts.rowid BETWEEN "
            "(SELECT MIN(id) FROM doc_chunks WHERE doc_id = ?1) AND (SELECT MAX(id) FROM "
            "doc_chunks WHERE doc_id = ?1) ORDER BY bm25(doc_fts) LIMIT ?3";
        const Json answer = host.call("doc_search", args);
        Json want = Json::array();
        for (const auto& row : plain(whole))
            want.push_back(row);
        // Cut down to the three fields that the statement returns; a field absent from a passage
        // becomes null and not an error.
        Json got = Json::array();
        for (const auto& passage : answer)
            got.push_back(Json{{"page_start", passage.value("page_start", Json())},
                               {"page_end", passage.value("page_end", Json())},
                               {"text", passage.value("text", Json())}});
        if (answer.size() != want.size()) expect_same(size.name, "doc_search count", got, want);
        report(
            size.name, std::string("doc_search ") + word, [&] { host.call("doc_search", args); },
            [&] { plain(restricted); }, [&] { plain(whole); });
    }
}

void commands_phase(const Size& size, Host& host, db::Connection& floor)
{
    const std::string message = id_of("m", size.messages / 2);
    // Shared by the command and the floor, so each update writes a body that differs from the one
    // before and none rewrites what is already stored.
    std::int64_t edits = 0;
    report(
        size.name, "message_update",
        [&] {
            host.call(
                "message_update",
                {{"id", message}, {"body", {{"text", "editada " + std::to_string(++edits)}}}});
        },
        [&] {
            // The floor is the bare update by id, with the body serialised inside the timed span
            // as well.
            must(floor.execute("UPDATE messages SET body = ?2 WHERE id = ?1", message,
                               to_json_text(Json{{"text", "editada " + std::to_string(++edits)}})));
        },
        [&] {
            // Not a whole update: this times only finding the message's index row by msg_id.
            must(floor.query_all<std::int64_t>("SELECT rowid FROM msg_fts WHERE msg_id = ?1",
                                               message));
        });

    // Later than any due date in the seed, so every review qualifies and the limit of 50 decides
    // how many come back.
    const std::int64_t until = 4'000'000'000'000;
    // One statement fetches the due ideas, then one more per idea fetches up to 4 premises, so at
    // most 51 statements run. The table is passed in as text so that the old form can add NOT
    // INDEXED, which makes SQLite search the edges without an index.
    const auto due_with_premises = [&](const char* edges) {
        const auto due = must(floor.query_all<std::string, std::string, std::int64_t>(
            "SELECT n.id, n.statement, r.due FROM reviews r JOIN nodes n ON n.id = r.node_id "
            "WHERE r.due <= ?1 ORDER BY r.due LIMIT 50",
            until));
        const std::string premises = std::string("SELECT n.statement FROM ") + edges +
                                     " JOIN nodes n ON n.id = e.src WHERE e.dst = ?1 LIMIT 4";
        for (const auto& [id, statement, at] : due)
            must(floor.query_all<std::string>(premises, id));
    };
    report(
        size.name, "reviews_due 50",
        [&] {
            host.call("reviews_due", {{"until", until}, {"limit", 50}});
        },
        [&] { due_with_premises("edges e"); }, [&] { due_with_premises("edges e NOT INDEXED"); });

    // activity's floor is its two statements over the indexes, each day's text only read; the old
    // statement grouped in SQL and parsed every learner body.
    const Json activity_args = {
        {"offsetMin", 180}, {"today", "2025-06-01"}, {"since", "2025-05-01"}};
    // Touches each day's text without storing it. The bound 180 is the offset in minutes and must
    // equal offsetMin above: 1,600,000,000,000 ms becomes 1,600,000,000 - 10,800 s, which still
    // falls on 2020-09-13.
    const auto read_days = [&](const char* sql) {
        std::int64_t days = 0;
        must(floor.query_each<std::optional<std::string_view>>(
            sql, [&days](std::optional<std::string_view> day) { days += day ? 1 : 0; }, 180));
    };
    report(
        size.name, "activity", [&] { host.call("activity", activity_args); },
        [&] {
            read_days("SELECT date(at / 1000 - ?1 * 60, 'unixepoch') FROM review_log");
            // json_valid comes first because json_extract raises an error on malformed text. IS
            // NOT 1 also keeps rows where the key is absent, since NULL IS NOT 1 holds, while <> 1
            // would drop them.
            read_days("SELECT date(created_at / 1000 - ?1 * 60, 'unixepoch') FROM messages WHERE "
                      "role = 'user' AND (CASE WHEN json_valid(body) THEN json_extract(body, "
                      "'$.hidden') END) IS NOT 1");
        },
        [&] {
            must(floor.query_all<std::optional<std::string>, std::int64_t, std::int64_t>(
                "SELECT day, SUM(r), SUM(m) FROM (SELECT date(at / 1000 - ?1 * 60, 'unixepoch') "
                "AS day, 1 AS r, 0 AS m FROM review_log UNION ALL SELECT date(created_at / 1000 - "
                "?1 * 60, 'unixepoch'), 0, 1 FROM messages NOT INDEXED WHERE role = 'user' AND "
                "(CASE WHEN json_valid(body) THEN json_extract(body, '$.hidden') END) IS NOT 1) "
                "GROUP BY day ORDER BY day",
                180));
        });
}

// Other commands while a long search runs, against the same pairs with nothing else running; each
// command's own times beside the pair's.
void concurrent_phase(const Size& size, Host& host)
{
    // One entry per pair in each list, in milliseconds.
    struct Times {
        std::vector<double> settings_get, message_add, pair;
    };
    // Runs a read and then a write, and notes each time. Every call adds a real message to session
    // 1, so the data grows a little as the phase goes on.
    const auto pair = [&](Times& times) {
        const auto at = std::chrono::steady_clock::now();
        host.call("settings_get", Json::object());
        const auto added_at = std::chrono::steady_clock::now();
        host.call("message_add", {{"sessionId", id_of("s", 1)},
                                  {"role", "user"},
                                  {"body", {{"text", "durante a busca"}}}});
        // The difference is the time between the two marks. With at = 0, added_at = 2 and now = 10
        // it is 10 - 8 = 2 ms, the read alone.
        times.settings_get.push_back(elapsed_ms(at) - elapsed_ms(added_at));
        times.message_add.push_back(elapsed_ms(added_at));
        times.pair.push_back(elapsed_ms(at));
    };
    // Takes the list by value so that sorting leaves the caller's order alone. It needs at least
    // one sample. Of 100 samples it reads positions 50 and 95; of 7, positions 3 and 6, so with
    // few samples p95 is simply the maximum.
    const auto percentiles = [](std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        char out[96];
        std::snprintf(out, sizeof out, "p50 %.2f ms, p95 %.2f ms, max %.2f ms over %zu",
                      ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), ms.size());
        return std::string(out);
    };
    const auto print = [&](const char* when, const Times& times) {
        std::printf("%s  settings_get + message_add %s: %s\n", size.name, when,
                    percentiles(times.pair).c_str());
        std::printf("%s    settings_get alone in it: %s\n", size.name,
                    percentiles(times.settings_get).c_str());
        std::printf("%s    message_add alone in it: %s\n", size.name,
                    percentiles(times.message_add).c_str());
    };
    // Measured before the searches begin, as the figure to compare with.
    Times alone;
    for (int i = 0; i < 100; ++i)
        pair(alone);
    Times during;
    // Three searches run back to back on another thread, which gives the loop below time to
    // collect pairs. The last pair may outlast the searches.
    auto searching = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i)
            host.call("search", {{"text", "de"}});
    });
    while (searching.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        pair(during);
    // Rethrows an error from the searching thread, so a failed search does not pass for a quick
    // one.
    searching.get();
    print("alone", alone);
    print("during searches for \"de\"", during);
}

// The sweep as the deletions run it, with no stale row to find, beside the statement it stands for
// and the one the deletions ran before the rows were keyed. Then session_delete through the
// router beside the same deletion in plain SQL on the floor's connection, its sweep in the fastest
// plain form (the index's size table against the messages); "old" sweeps as stated. Each round
// deletes sessions of its own, taken in turn from the top of the seed.
void sweep_phase(const Size& size, Host& host, db::Connection& floor)
{
    report(
        size.name, "stale-row sweep", [&] { must(db::delete_stale_index_rows(floor)); },
        [&] {
            must(floor.query_all<std::int64_t>(
                "SELECT rowid FROM msg_fts WHERE rowid NOT IN (SELECT rowid FROM messages)"));
        },
        [&] {
            must(floor.query_all<std::int64_t>(
                "SELECT rowid FROM msg_fts WHERE msg_id NOT IN (SELECT id FROM messages)"));
        });

    // Counts down from the last session and never repeats one. The three ways of deleting run 6
    // times each, so 18 sessions go: in size A numbers 99 to 82, clear of session 1 in
    // concurrent_phase and sessions 2 to 11 in start_phase.
    std::int64_t taken = 0;
    const auto take = [&] { return id_of("s", size.sessions - 1 - taken++); };
    // Deletes one session in a single transaction that takes the write lock at the start. The
    // sweep is passed in, so the floor and the old form differ in that statement alone.
    const auto delete_in_sql = [&](const char* sweep) {
        const std::string id = take();
        must(floor.exec("BEGIN IMMEDIATE"));
        // Must come before the session is deleted, because it finds the index rows through the
        // session's messages.
        must(floor.execute("DELETE FROM msg_fts WHERE rowid IN (SELECT rowid FROM messages WHERE "
                           "session_id = ?1)",
                           id));
        must(floor.execute("DELETE FROM sessions WHERE id = ?1", id));
        must(db::purge_orphan_nodes(floor));
        must(floor.exec(sweep));
        must(floor.exec("COMMIT"));
    };
    report(
        size.name, "session_delete",
        [&] {
            host.call("session_delete", {{"id", take()}});
        },
        [&] {
            delete_in_sql("DELETE FROM msg_fts WHERE rowid IN (SELECT id FROM msg_fts_docsize "
                          "WHERE id NOT IN (SELECT rowid FROM messages))");
        },
        [&] {
            delete_in_sql("DELETE FROM msg_fts WHERE rowid NOT IN (SELECT rowid FROM messages)");
        });
}

// A start runs from set-up to the first answer: the purge of trashed sessions comes before it.
// Its floor is the purge alone as stated (the deletion of the sessions, whose cascades take their
// messages and node links, the index rows by key, and the orphan sweep) on a plain connection
// that opens the file and times itself. Rounds alternate; each trashes a session of its own.
void start_phase(const Size& size, const std::filesystem::path& db_path)
{
    // Uses a host of its own, which is gone when the function returns, so the next timed start
    // finds no other host running.
    const auto trash = [](std::int64_t session) {
        Host host;
        host.call("session_trash", {{"id", id_of("s", session)}});
    };
    // The clock starts before the host is built, and the time is read before it is torn down, so
    // shutting down is not counted.
    const auto start_to_answer = [] {
        const auto start = std::chrono::steady_clock::now();
        Host again;
        again.call("settings_get", Json::object());
        return elapsed_ms(start);
    };
    const auto purge_as_stated = [&db_path] {
        const auto start = std::chrono::steady_clock::now();
        auto connection = must(db::Connection::open(db_path));
        must(connection.exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; PRAGMA "
                             "wal_autocheckpoint = 0; BEGIN IMMEDIATE"));
        // The index rows go first, while the messages that lead to them still exist.
        must(connection.exec("DELETE FROM msg_fts WHERE rowid IN (SELECT rowid FROM messages "
                             "WHERE session_id IN (SELECT id FROM sessions WHERE deleted_at IS NOT "
                             "NULL)); DELETE FROM sessions WHERE deleted_at IS NOT NULL"));
        must(db::purge_orphan_nodes(connection));
        must(connection.exec("COMMIT"));
        return elapsed_ms(start);
    };
    double without = INFINITY;
    double with = INFINITY;
    double floor = INFINITY;
    for (int round = 0; round < ROUNDS; ++round) {
        // The order within a round matters: this start must find no trashed session. The session
        // trashed next is purged by the second start, and the one after that by the plain purge,
        // so every round ends as clean as it began. Rounds 0 to 4 use sessions 2 to 11, each once.
        without = std::min(without, start_to_answer());
        trash(2 + 2 * round);
        with = std::min(with, start_to_answer());
        trash(3 + 2 * round);
        floor = std::min(floor, purge_as_stated());
    }
    std::printf("%s  start to first answer with a trashed session %.1f ms, without %.1f ms, "
                "ratio %.2f\n",
                size.name, with, without, with / without);
    // The purge's own time is not measured directly but taken as the difference of the two starts.
    // With 60 ms against 45 ms and a floor of 10 ms it is 15 ms, a ratio of 1.5.
    std::printf("%s  the purge in that start %.1f ms, floor (the purge as stated, plain "
                "connection) %.1f ms, ratio %.2f\n",
                size.name, with - without, floor, (with - without) / floor);
}

// Runs the chosen phases for one size in a temporary home. The home is declared first and so
// destroyed last, after the host and the floor's connection.
void run(const Size& size, const Options& options)
{
    test::TempHome home;
    app::migrate_data();
    {
        // Started only to create the tables that seed fills. It ends with the block, before the
        // file is written to or replaced.
        Host schema;
    }
    auto host = seed_and_start(home.db_path(), size, options);

    // Opened after seed_and_start, which may replace the file or stop and restart the host on it.
    auto floor = must(db::Connection::open(home.db_path()));
    must(floor.exec("PRAGMA synchronous = NORMAL"));

    if (options.runs("search")) {
        search_phase(size, *host, floor);
        doc_search_phase(size, *host, floor);
    }
    if (options.runs("commands")) commands_phase(size, *host, floor);
    if (options.runs("concurrent")) concurrent_phase(size, *host);
    // Kept apart from commands_phase because it deletes sessions: placed here, the searches and
    // the concurrent pairs run on the data before any of it is removed.
    if (options.runs("commands")) sweep_phase(size, *host, floor);
    // start_phase times hosts of its own on this file, so the running one has to stop first.
    host.reset();
    if (options.runs("start")) start_phase(size, home.db_path());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The option takes the next argument as its folder. As the last word on the line it has no
        // folder and is read as a size name instead.
        if (arg == "--seed-cache" && i + 1 < argc) {
            options.seed_cache = argv[++i];
        } else if (arg == "search" || arg == "commands" || arg == "concurrent" || arg == "start") {
            options.phases.push_back(arg);
        } else {
            // Any other word counts as a size name; one that matches no entry in SIZES runs
            // nothing.
            names.push_back(arg);
        }
    }
    if (names.empty()) names = {"A", "B"};
    try {
        for (const auto& name : names) {
            for (const auto& size : SIZES) {
                if (name == size.name) run(size, options);
            }
        }
    } catch (const std::exception& error) {
        // An exception ends the whole run, so sizes that come later on the line are not measured.
        std::fprintf(stderr, "bench_learner: %s\n", error.what());
        return 1;
    }
    if (mismatches) std::printf("%d answers differ from the plain statements\n", mismatches);
    return mismatches ? 1 : 0;
}

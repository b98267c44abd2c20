// Build-time generator of the embedded asset table.
//
//   embed_assets --out DIR [--fallback DIR] [--icon PNG] [--quality N] SOURCE_DIR
//
// Walks SOURCE_DIR (the built front end; FALLBACK when SOURCE_DIR has no index.html), compresses
// every file with Brotli into one blob DIR/assets.bin and writes DIR/assets.cpp: the index
// (key, offset, sizes), an open-addressing slot table for exact lookups, the script hashes for
// the content-security policy, the inline-script hashes of each page, and the window icon.
// The blob is linked with .incbin, so a large front end does not become a C array literal.
// Outputs are rewritten only when their content changes, and nothing is compressed again when
// the inputs' names, sizes and times are those of the last run.

#include "shell/asset_hash.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path out_dir;
    fs::path source_dir;
    std::optional<fs::path> fallback_dir;
    std::optional<fs::path> icon;
    int quality = BROTLI_MAX_QUALITY;
};

struct Input {
    std::string key; // "/" + path relative to the source folder
    fs::path path;
    std::string bytes;
    std::string compressed;
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes only when the content differs, so the build sees unchanged outputs as up to date.
void write_if_changed(const fs::path& path, const std::string& content)
{
    std::error_code ec;
    if (fs::exists(path, ec) && fs::file_size(path, ec) == content.size() &&
        read_file(path) == content) {
        return;
    }
    fs::path temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) fail("cannot write " + temp.string());
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) fail("cannot write " + temp.string());
    }
    fs::rename(temp, path, ec);
    if (ec) fail("cannot replace " + path.string() + ": " + ec.message());
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_script(std::string_view key)
{
    return ends_with(key, ".js") || ends_with(key, ".mjs");
}

std::string sha256_source(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char
        base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Hashes of the inline <script> elements of a page (those without a src attribute).
std::vector<std::string> inline_script_hashes(const std::string& html)
{
    std::vector<std::string> hashes;
    const std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        const std::size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos) break;
        const std::string_view tag(folded.data() + at, tag_end - at);
        const std::size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) break;
        const bool external = tag.find(" src=") != std::string_view::npos ||
                              tag.find("\tsrc=") != std::string_view::npos ||
                              tag.find("\nsrc=") != std::string_view::npos;
        if (!external) {
            hashes.push_back(
                sha256_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
        }
        at = close;
    }
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

std::string compress(const std::string& bytes, int quality)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        fail("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string cpp_string(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Names, sizes and modification times of every input, plus the options: equal to the last
// run's means nothing changed.
std::string fingerprint(const Options& options, const fs::path& source,
                        const std::vector<fs::path>& files)
{
    std::ostringstream out;
    out << "quality " << options.quality << "\nsource " << source.string() << '\n';
    auto stamp = [&](const fs::path& path) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        const auto time = fs::last_write_time(path, ec).time_since_epoch().count();
        out << path.string() << ' ' << size << ' ' << time << '\n';
    };
    for (const auto& file : files)
        stamp(file);
    if (options.icon) stamp(*options.icon);
    return out.str();
}

Options parse_options(int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + std::string(arg));
            return argv[++i];
        };
        if (arg == "--out")
            options.out_dir = value();
        else if (arg == "--fallback")
            options.fallback_dir = fs::path(value());
        else if (arg == "--icon")
            options.icon = fs::path(value());
        else if (arg == "--quality")
            options.quality = std::stoi(value());
        else
            positional.emplace_back(arg);
    }
    if (options.out_dir.empty() || positional.size() != 1) {
        fail(
            "usage: embed_assets --out DIR [--fallback DIR] [--icon PNG] [--quality N] SOURCE_DIR");
    }
    options.source_dir = positional.front();
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0) fail("libsodium failed to start");
    const Options options = parse_options(argc, argv);

    std::error_code ec;
    fs::path source = options.source_dir;
    if (!fs::is_regular_file(source / "index.html", ec)) {
        if (!options.fallback_dir) fail(source.string() + " has no index.html");
        source = *options.fallback_dir;
    }

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(
             source, fs::directory_options::follow_directory_symlink)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    fs::create_directories(options.out_dir);
    const fs::path blob_path = fs::absolute(options.out_dir / "assets.bin");
    const fs::path cpp_path = options.out_dir / "assets.cpp";
    const fs::path stamp_path = options.out_dir / "assets.stamp";
    const std::string print = fingerprint(options, source, files);
    if (fs::exists(cpp_path, ec) && fs::exists(blob_path, ec) && fs::exists(stamp_path, ec) &&
        read_file(stamp_path) == print) {
        return 0;
    }

    std::vector<Input> inputs;
    for (const auto& file : files) {
        Input input;
        input.key = "/" + fs::relative(file, source).generic_string();
        input.path = file;
        input.bytes = read_file(file);
        inputs.push_back(std::move(input));
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.key < b.key; });

    // Compress on a few threads: quality 11 is slow on a large bundle.
    const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::future<void>> running;
    std::size_t next = 0;
    for (unsigned w = 0; w < workers; ++w) {
        running.push_back(std::async(std::launch::async, [&, w] {
            (void)w;
            for (;;) {
                std::size_t index;
                {
                    static std::mutex mutex;
                    std::lock_guard lock(mutex);
                    if (next >= inputs.size()) return;
                    index = next++;
                }
                inputs[index].compressed = compress(inputs[index].bytes, options.quality);
            }
        }));
    }
    for (auto& task : running)
        task.get();

    std::string blob;
    std::vector<std::uint64_t> offsets;
    for (const auto& input : inputs) {
        offsets.push_back(blob.size());
        blob += input.compressed;
    }
    if (blob.size() > UINT32_MAX) fail("the front end is larger than 4 GiB");

    std::vector<std::string> script_hashes;
    for (const auto& input : inputs) {
        if (is_script(input.key)) script_hashes.push_back(sha256_source(input.bytes));
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    std::size_t slot_count = 1;
    while (slot_count < inputs.size() * 2)
        slot_count <<= 1;
    std::vector<std::uint32_t> slots(slot_count, 0);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::size_t at = nivora::shell::asset_key_hash(inputs[i].key) & (slot_count - 1);
        while (slots[at] != 0)
            at = (at + 1) & (slot_count - 1);
        slots[at] = static_cast<std::uint32_t>(i + 1);
    }

    std::string icon;
    if (options.icon) icon = read_file(*options.icon);

    std::ostringstream cpp;
    const std::string blob_path_text = blob_path.string();
    if (blob_path_text.find_first_of("\"\\\n") != std::string::npos) fail("unusable output path");
    // The blob's digest makes any change of the blob a change of this file too.
    cpp << "// Generated by embed_assets from " << source.generic_string() << "; do not edit.\n"
        << "// blob " << sha256_source(blob) << "\n"
        << "#include \"shell/assets.hpp\"\n\n"
        << "__asm__(\".section .rodata.nivora_assets,\\\"a\\\"\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \".global nivora_assets_blob\\n\"\n"
        << "        \"nivora_assets_blob:\\n\"\n"
        << "        \".incbin \\\"" << blob_path.string() << "\\\"\\n\"\n"
        << "        \".byte 0\\n\"\n"
        << "        \".previous\\n\");\n"
        << "extern \"C\" const unsigned char nivora_assets_blob[];\n\n"
        << "namespace nivora::shell {\nnamespace {\n\n"
        << "constexpr AssetEntry ENTRIES[] = {\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        cpp << "    {" << cpp_string(inputs[i].key) << ", " << offsets[i] << "u, "
            << inputs[i].compressed.size() << "u, " << inputs[i].bytes.size() << "u},\n";
    }
    if (inputs.empty()) cpp << "    {\"\", 0u, 0u, 0u},\n";
    cpp << "};\n\nconstexpr std::uint32_t SLOTS[] = {";
    for (std::size_t i = 0; i < slots.size(); ++i)
        cpp << (i % 16 == 0 ? "\n    " : " ") << slots[i] << "u,";
    cpp << "\n};\n\nconstexpr std::string_view SCRIPT_HASHES[] = {\n";
    for (const auto& hash : script_hashes)
        cpp << "    " << cpp_string(hash) << ",\n";
    if (script_hashes.empty()) cpp << "    \"\",\n";
    cpp << "};\n\n";

    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    for (const auto& input : inputs) {
        if (ends_with(input.key, ".html"))
            pages.emplace_back(input.key, inline_script_hashes(input.bytes));
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        cpp << "constexpr std::string_view PAGE_" << p << "[] = {";
        for (const auto& hash : pages[p].second)
            cpp << cpp_string(hash) << ", ";
        if (pages[p].second.empty()) cpp << "\"\"";
        cpp << "};\n";
    }
    cpp << "constexpr PageHashes PAGES[] = {\n";
    for (std::size_t p = 0; p < pages.size(); ++p) {
        cpp << "    {" << cpp_string(pages[p].first) << ", std::span<const std::string_view>(PAGE_"
            << p << ", " << pages[p].second.size() << ")},\n";
    }
    if (pages.empty()) cpp << "    {\"\", {}},\n";
    cpp << "};\n\nconstexpr unsigned char ICON[] = {";
    for (std::size_t i = 0; i < icon.size(); ++i) {
        cpp << (i % 20 == 0 ? "\n    " : "")
            << static_cast<unsigned>(static_cast<unsigned char>(icon[i])) << ",";
    }
    if (icon.empty()) cpp << "0";
    cpp << "\n};\n\n}  // namespace\n\n"
        << "const AssetTable& embedded_assets()\n{\n"
        << "    static const AssetTable table(AssetTableData{\n"
        << "        .entries = std::span<const AssetEntry>(ENTRIES, " << inputs.size() << "),\n"
        << "        .slots = SLOTS,\n"
        << "        .blob = nivora_assets_blob,\n"
        << "        .blob_size = " << blob.size() << "u,\n"
        << "        .script_hashes = std::span<const std::string_view>(SCRIPT_HASHES, "
        << script_hashes.size() << "),\n"
        << "        .pages = std::span<const PageHashes>(PAGES, " << pages.size() << "),\n"
        << "        .icon_png = std::span<const unsigned char>(ICON, " << icon.size() << "),\n"
        << "    });\n    return table;\n}\n\n}  // namespace nivora::shell\n";

    write_if_changed(blob_path, blob);
    write_if_changed(cpp_path, cpp.str());
    write_if_changed(stamp_path, print);
    return 0;
}

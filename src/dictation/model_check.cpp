/*
 * Decides whether a speech-model file may go to the loader, by parsing it once from front to back
 * and answering at the first mismatch. Reader hands out integers, short strings and skips, each
 * measured against the size taken at the start. The hyper-parameters come first because they fix
 * the size of the mel filters, the bound on the vocabulary and the table of expected tensors,
 * which the last loop then ticks off. The reads follow the file's own order, so one moved or added
 * read shifts the meaning of everything after it.
 */
#include "dictation/model_check.hpp"

#include <ggml.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <vector>

namespace nivora::dictation {
namespace {

constexpr int32_t MEL_BINS = 1 + 400 / 2; // the filter bank's width for whisper's 400-point FFT
constexpr int32_t MAX_TOKEN_BYTES = 1024;
// The geometry of every released multilingual model: 30 s of audio in 1500 positions, 448 text
// positions, 80 mels, or 128 for the large-v3 family, which also has one more language token.
constexpr int32_t MULTILINGUAL_VOCABULARY = 51865;
constexpr int32_t V3_VOCABULARY = 51866;
constexpr int32_t AUDIO_CONTEXT = 1500;
constexpr int32_t TEXT_CONTEXT = 448;
constexpr int32_t MELS = 80;
constexpr int32_t V3_MELS = 128;
// Well above the largest released model (1280 wide, 32 layers).
constexpr int32_t MAX_STATE = 4096;
// Also bounds the table of expected tensors: at most 11 + 64 * 15 + 64 * 24 = 2507 entries.
constexpr int32_t MAX_LAYERS = 64;

// What the hyper-parameters say one tensor must look like. The seen flag catches a second copy in
// the tensor loop and a missing tensor after it.
struct Expected {
    std::vector<int64_t> shape; // ggml order
    ggml_type type;
    bool seen = false;
};

// A forward-only cursor over the file. The position never passes the size, because each method
// compares before it advances; that keeps the unsigned m_size - m_position from wrapping around.
// After a false answer the stream and the position may disagree, so the caller must give up.
class Reader {
public:
    Reader(const std::filesystem::path& path, uint64_t size)
        : m_in(path, std::ios::binary), m_size(size)
    {
    }
    bool is_open() const { return bool(m_in); }
    uint64_t position() const { return m_position; }
    uint64_t size() const { return m_size; }

    bool i32(int32_t& value)
    {
        if (m_size - m_position < 4) return false;
        unsigned char bytes[4];
        m_in.read(reinterpret_cast<char*>(bytes), 4);
        m_position += 4;
        // Built by shifts, so the result does not depend on the host's byte order: the bytes 6c 6d
        // 67 67 give 0x67676d6c.
        value = static_cast<int32_t>(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                                     uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
        return bool(m_in);
    }
    bool skip(uint64_t count)
    {
        // A seek past the end of a file can succeed, so this comparison, not the stream's state,
        // is what finds truncated data.
        if (count > m_size - m_position) return false;
        m_in.seekg(static_cast<std::streamoff>(count), std::ios::cur);
        m_position += count;
        return bool(m_in);
    }
    bool text(std::string& out, uint64_t count)
    {
        // Compared before the string is sized, so a false length cannot ask for more memory than
        // the file has bytes.
        if (count > m_size - m_position) return false;
        out.assign(count, '\0');
        m_in.read(out.data(), static_cast<std::streamsize>(count));
        m_position += count;
        return bool(m_in);
    }

private:
    std::ifstream m_in;
    uint64_t m_size;
    uint64_t m_position = 0;
};

} // namespace

std::optional<std::string> check_model_file(const std::filesystem::path& path)
{
    std::error_code ec;
    // The overload with an error code does not throw; a path that does not exist ends here too.
    if (!std::filesystem::is_regular_file(path, ec)) return "not a regular file";
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return "cannot read the size: " + ec.message();
    Reader in(path, size);
    if (!in.is_open()) return "cannot open";

    int32_t magic = 0;
    if (!in.i32(magic)) return "truncated: no magic";
    if (static_cast<uint32_t>(magic) != MODEL_FILE_MAGIC) return "bad magic";

    int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
        n_text_state, n_text_head, n_text_layer, n_mels, ftype;
    // The list is in file order, and each field takes the next four bytes.
    for (int32_t* field :
         {&n_vocab, &n_audio_ctx, &n_audio_state, &n_audio_head, &n_audio_layer, &n_text_ctx,
          &n_text_state, &n_text_head, &n_text_layer, &n_mels, &ftype})
        if (!in.i32(*field)) return "truncated in the hyper-parameters";

    // whisper.cpp sizes its decoding buffers from these and trusts them: a text context below
    // 448 lets its prompt overrun the token batch. Every real model has these values.
    if (n_vocab != MULTILINGUAL_VOCABULARY && n_vocab != V3_VOCABULARY)
        return "not a multilingual vocabulary";
    if (n_audio_ctx != AUDIO_CONTEXT) return "audio context is not 1500";
    if (n_text_ctx != TEXT_CONTEXT) return "text context is not 448";
    // The vocabulary picks the mel count: 51866 tokens need 128 mels, 51865 need 80.
    if (n_mels != (n_vocab == V3_VOCABULARY ? V3_MELS : MELS))
        return "mel count does not match the vocabulary";
    // Encoder and decoder must be equally wide: the cross-attention tensors below are expected as
    // squares of the text width.
    if (n_audio_state <= 0 || n_audio_state > MAX_STATE || n_audio_state != n_text_state)
        return "bad state size";
    // The heads split the state evenly, as 8 heads over a width of 512 take 64 each. The test for
    // zero must come first, since it guards the remainder.
    if (n_audio_head <= 0 || n_audio_state % n_audio_head) return "bad audio head count";
    if (n_text_head <= 0 || n_text_state % n_text_head) return "bad text head count";
    if (n_audio_layer <= 0 || n_audio_layer > MAX_LAYERS || n_text_layer <= 0 ||
        n_text_layer > MAX_LAYERS)
        return "bad layer count";

    if (ftype < 0) return "bad ftype";
    // ggml packs the quantisation version into the same number as a multiple of this factor; the
    // remainder is the weight type alone.
    const ggml_type weight_type =
        ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(ftype % GGML_QNT_VERSION_FACTOR));
    if (weight_type == GGML_TYPE_COUNT) return "bad ftype";
    // An all-f32 model loads, but the CPU backend aborts in decoding (the convolution wants f16).
    if (weight_type == GGML_TYPE_F32) return "all-f32 model";
    // The two convolution weights are f16 whatever the type of the other weights.
    const ggml_type conv_type = GGML_TYPE_F16;

    int32_t n_mel = 0, n_fft = 0;
    if (!in.i32(n_mel) || !in.i32(n_fft)) return "truncated in the mel filters";
    if (n_mel != n_mels || n_fft != MEL_BINS) return "mel filters do not match";
    // The filter values are 4-byte floats: 80 mels by 201 bins skip 64320 bytes. Both counts were
    // matched above, so the product is small.
    if (!in.skip(uint64_t(n_mel) * uint64_t(n_fft) * 4)) return "truncated in the mel filters";

    int32_t n_tokens = 0;
    if (!in.i32(n_tokens)) return "truncated in the vocabulary";
    // A file may list fewer tokens than the vocabulary size, but not more.
    if (n_tokens < 0 || n_tokens > n_vocab) return "bad token count";
    bool has_space = false;
    for (int32_t i = 0; i < n_tokens; ++i) {
        int32_t length = 0;
        if (!in.i32(length) || length < 0 || length > MAX_TOKEN_BYTES)
            return "truncated or bad vocabulary";
        std::string token;
        // Only a one-byte token can be the space, so longer ones are skipped unread. An empty
        // token skips nothing and is accepted.
        if (length == 1 ? !in.text(token, 1) : !in.skip(uint64_t(length)))
            return "truncated or bad vocabulary";
        has_space = has_space || token == " ";
    }
    // The decoder looks the space token up at the start of every window and throws without it.
    if (!has_space) return "no space token in the vocabulary";

    // Every tensor the file must hold, by name. With 6 encoder and 6 decoder layers that makes 11
    // + 6 * 15 + 6 * 24 = 245 entries.
    std::map<std::string, Expected> expected;
    auto add = [&](const std::string& name, std::vector<int64_t> shape, ggml_type type) {
        expected[name] = {std::move(shape), type};
    };
    const int64_t audio = n_audio_state, text = n_text_state;
    add("encoder.positional_embedding", {audio, n_audio_ctx}, GGML_TYPE_F32);
    add("encoder.conv1.weight", {3, n_mels, audio}, conv_type);
    // The bias has a leading dimension of 1, and the shape comparison below counts it: a plain
    // {audio} would be refused.
    add("encoder.conv1.bias", {1, audio}, GGML_TYPE_F32);
    add("encoder.conv2.weight", {3, audio, audio}, conv_type);
    add("encoder.conv2.bias", {1, audio}, GGML_TYPE_F32);
    add("encoder.ln_post.weight", {audio}, GGML_TYPE_F32);
    add("encoder.ln_post.bias", {audio}, GGML_TYPE_F32);
    auto mlp = [&](const std::string& prefix, int64_t n) {
        add(prefix + "mlp_ln.weight", {n}, GGML_TYPE_F32);
        add(prefix + "mlp_ln.bias", {n}, GGML_TYPE_F32);
        add(prefix + "mlp.0.weight", {n, 4 * n}, weight_type);
        add(prefix + "mlp.0.bias", {4 * n}, GGML_TYPE_F32);
        add(prefix + "mlp.2.weight", {4 * n, n}, weight_type);
        add(prefix + "mlp.2.bias", {n}, GGML_TYPE_F32);
    };
    // Nine tensors, not ten: the key projection has no bias, so a file that carries one fails as
    // unexpected.
    auto attention = [&](const std::string& prefix, int64_t n) {
        add(prefix + "_ln.weight", {n}, GGML_TYPE_F32);
        add(prefix + "_ln.bias", {n}, GGML_TYPE_F32);
        add(prefix + ".query.weight", {n, n}, weight_type);
        add(prefix + ".query.bias", {n}, GGML_TYPE_F32);
        add(prefix + ".key.weight", {n, n}, weight_type);
        add(prefix + ".value.weight", {n, n}, weight_type);
        add(prefix + ".value.bias", {n}, GGML_TYPE_F32);
        add(prefix + ".out.weight", {n, n}, weight_type);
        add(prefix + ".out.bias", {n}, GGML_TYPE_F32);
    };
    for (int32_t i = 0; i < n_audio_layer; ++i) {
        const std::string prefix = "encoder.blocks." + std::to_string(i) + ".";
        mlp(prefix, audio);
        attention(prefix + "attn", audio);
    }
    add("decoder.positional_embedding", {text, n_text_ctx}, GGML_TYPE_F32);
    add("decoder.token_embedding.weight", {text, n_vocab}, weight_type);
    add("decoder.ln.weight", {text}, GGML_TYPE_F32);
    add("decoder.ln.bias", {text}, GGML_TYPE_F32);
    for (int32_t i = 0; i < n_text_layer; ++i) {
        const std::string prefix = "decoder.blocks." + std::to_string(i) + ".";
        mlp(prefix, text);
        attention(prefix + "attn", text);
        attention(prefix + "cross_attn", text);
    }

    // Runs until the position equals the size, so stray bytes after the last tensor are parsed as
    // another header and refused.
    while (in.position() < in.size()) {
        int32_t n_dims = 0, name_length = 0, type = 0;
        if (!in.i32(n_dims) || !in.i32(name_length) || !in.i32(type))
            return "truncated tensor header";
        // The loader keeps the shape in an int32_t[4]: more dimensions would overrun it.
        if (n_dims < 1 || n_dims > 3) return "bad tensor rank";
        if (name_length < 1 || name_length > 255) return "bad tensor name length";
        // ggml gives retired type numbers a block size of 0; letting one through would divide by
        // zero in the row check below.
        if (type < 0 || type >= GGML_TYPE_COUNT || ggml_blck_size(ggml_type(type)) == 0)
            return "bad tensor type";
        std::vector<int64_t> shape(static_cast<std::size_t>(n_dims));
        for (auto& dimension : shape) {
            int32_t value = 0;
            if (!in.i32(value) || value <= 0) return "truncated or bad tensor shape";
            dimension = value;
        }
        std::string name;
        if (!in.text(name, uint64_t(name_length))) return "truncated tensor name";
        auto it = expected.find(name);
        if (it == expected.end()) return "unexpected tensor " + name;
        if (it->second.seen) return "duplicate tensor " + name;
        // Comparing the vectors compares the rank as well. From here on the dimensions are the
        // expected ones, which keeps the byte count below from overflowing.
        if (it->second.shape != shape || it->second.type != ggml_type(type))
            return "wrong shape or type for " + name;
        it->second.seen = true;
        // A quantised row must fill whole blocks: with blocks of 32 values a width of 512 fits,
        // while 400 leaves 16 over.
        if (shape[0] % ggml_blck_size(ggml_type(type))) return "bad row size for " + name;
        // The first dimension is the row and the others multiply it: an f16 tensor of {3, 80, 512}
        // has rows of 6 bytes, 245760 bytes in all.
        uint64_t bytes = ggml_row_size(ggml_type(type), shape[0]);
        for (std::size_t i = 1; i < shape.size(); ++i)
            bytes *= uint64_t(shape[i]);
        if (!in.skip(bytes)) return "truncated tensor data: " + name;
    }
    for (const auto& [name, tensor] : expected)
        if (!tensor.seen) return "missing tensor " + name;
    return std::nullopt;
}

} // namespace nivora::dictation

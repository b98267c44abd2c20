#!/usr/bin/env python3
"""Speech-model files in the legacy ggml layout that whisper.cpp's loader reads, for tests.

    whisper_model.py OUT.bin [--state 8] [--ftype 1] [--seed 1234]
        a tiny model with random weights: it loads and decodes (gibberish), about 1.5 MB
    whisper_model.py OUT.bin [--vocab 51865] [--audio-ctx 1500] [--text-ctx 448] [--mels 80]
                     [--noise]
        the same with other hyper-parameters, for models that a real release never has;
        --noise: random bytes for weights, made fast, for checks that read no weights
    whisper_model.py OUT.bin --size N
        a model of exactly N bytes whose layout is sound but whose weights are noise; what the
        stand-in's model repository serves

Layout, little-endian:
    u32 magic 0x67676d6c
    i32 n_vocab n_audio_ctx n_audio_state n_audio_head n_audio_layer
        n_text_ctx n_text_state n_text_head n_text_layer n_mels ftype
    i32 n_mel, i32 n_fft (201), f32[n_mel * n_fft]     mel filter bank (n_mel = n_mels)
    i32 n_tokens, then per token: u32 length, bytes     vocabulary (the loader adds the specials)
    per tensor until the end of the file:
        i32 n_dims, i32 name length, i32 type (0 f32, 1 f16), i32 ne[n_dims], name, data
Standard library only.
"""

import argparse
import array
import math
import random
import struct
import sys

MAGIC = 0x67676D6C
F32, F16 = 0, 1
N_VOCAB = 51865  # multilingual: 50257 text tokens, then the loader's 1608 specials
N_TEXT_TOKENS = 50257
N_FFT_BINS = 201  # 1 + 400 / 2
MAX_TOKEN_BYTES = 1024


def tensors(state, mels, audio_ctx, text_ctx, ftype, n_vocab=N_VOCAB):
    """(name, ne in ggml order, type, kind) of every tensor the loader creates, 1+1 layers.
    kind: "w" random weight, "b" small bias, "one", "zero", "pos" positional."""
    S = state
    weight = F16 if ftype == 1 else F32
    out = [
        ("encoder.positional_embedding", [S, audio_ctx], F32, "pos"),
        ("encoder.conv1.weight", [3, mels, S], F16 if ftype == 1 else F32, "w"),
        ("encoder.conv1.bias", [1, S], F32, "b"),
        ("encoder.conv2.weight", [3, S, S], F16 if ftype == 1 else F32, "w"),
        ("encoder.conv2.bias", [1, S], F32, "b"),
        ("encoder.ln_post.weight", [S], F32, "one"),
        ("encoder.ln_post.bias", [S], F32, "zero"),
    ]

    def block(prefix, cross):
        items = [
            ("mlp_ln.weight", [S], F32, "one"),
            ("mlp_ln.bias", [S], F32, "zero"),
            ("mlp.0.weight", [S, 4 * S], weight, "w"),
            ("mlp.0.bias", [4 * S], F32, "b"),
            ("mlp.2.weight", [4 * S, S], weight, "w"),
            ("mlp.2.bias", [S], F32, "b"),
        ]
        for attn in ["attn"] + (["cross_attn"] if cross else []):
            items += [
                (attn + "_ln.weight", [S], F32, "one"),
                (attn + "_ln.bias", [S], F32, "zero"),
                (attn + ".query.weight", [S, S], weight, "w"),
                (attn + ".query.bias", [S], F32, "b"),
                (attn + ".key.weight", [S, S], weight, "w"),
                (attn + ".value.weight", [S, S], weight, "w"),
                (attn + ".value.bias", [S], F32, "b"),
                (attn + ".out.weight", [S, S], weight, "w"),
                (attn + ".out.bias", [S], F32, "b"),
            ]
        return [(prefix + n, ne, t, k) for n, ne, t, k in items]

    out += block("encoder.blocks.0.", False)
    out += [
        ("decoder.positional_embedding", [S, text_ctx], F32, "pos"),
        ("decoder.token_embedding.weight", [S, n_vocab], weight, "emb"),
        ("decoder.ln.weight", [S], F32, "one"),
        ("decoder.ln.bias", [S], F32, "zero"),
    ]
    out += block("decoder.blocks.0.", True)
    return out


def count(ne):
    n = 1
    for d in ne:
        n *= d
    return n


def tensor_bytes(items):
    return sum(
        12 + 4 * len(ne) + len(name) + count(ne) * (2 if t == F16 else 4)
        for name, ne, t, _ in items
    )


def mel_filters(mels):
    """A Slaney-style mel filter bank of the shape whisper's has."""

    def hz_to_mel(f):
        return (
            15.0 + math.log(f / 1000.0) / (math.log(6.4) / 27.0) if f >= 1000.0 else f * 3 / 200.0
        )

    def mel_to_hz(m):
        return 1000.0 * math.exp(math.log(6.4) / 27.0 * (m - 15.0)) if m >= 15.0 else m * 200.0 / 3

    freqs = [i * 16000 / 400 for i in range(N_FFT_BINS)]
    top = hz_to_mel(8000.0)
    points = [mel_to_hz(top * i / (mels + 1)) for i in range(mels + 2)]
    out = array.array("f")
    for m in range(mels):
        lo, mid, hi = points[m], points[m + 1], points[m + 2]
        for f in freqs:
            out.append(
                max(0.0, min((f - lo) / (mid - lo), (hi - f) / (hi - mid))) * 2.0 / (hi - lo)
            )
    return out


def text_tokens():
    """The 256 single bytes (any UTF-8 prompt tokenizes), then ASCII pseudo-words."""
    tokens = [bytes([i]) for i in range(256)]
    consonants, vowels = "bdfghjklmnprstvz", "aeiou"
    i = 0
    while len(tokens) < N_TEXT_TOKENS:
        n, word = i, ""
        while True:
            word += consonants[n % 16] + vowels[(n // 16) % 5]
            n //= 80
            if n == 0:
                break
        tokens.append((" " + word).encode("ascii"))
        i += 1
    return tokens


def floats_le(values):
    a = array.array("f", values)
    if sys.byteorder != "little":
        a.byteswap()
    return a.tobytes()


def pattern(length, rng):
    """Noise made fast: one random block of a prime length repeated, so that a piece moved or
    lost in transit still changes the bytes."""
    block = rng.randbytes(65521)
    return (block * (length // len(block) + 1))[:length]


def build(
    state=8,
    mels=80,
    audio_ctx=1500,
    text_ctx=448,
    ftype=1,
    seed=1234,
    tokens=None,
    noise=False,
    n_vocab=N_VOCAB,
):
    """The whole file. noise: tensor data is random bytes (fast; loads but is no model)."""
    rng = random.Random(seed)
    parts = [
        struct.pack(
            "<I11i", MAGIC, n_vocab, audio_ctx, state, 1, 1, text_ctx, state, 1, 1, mels, ftype
        ),
        struct.pack("<2i", mels, N_FFT_BINS),
        floats_le(mel_filters(mels)),
    ]
    tokens = text_tokens() if tokens is None else tokens
    parts.append(struct.pack("<i", len(tokens)))
    parts += [struct.pack("<I", len(t)) + t for t in tokens]
    for name, ne, ttype, kind in tensors(state, mels, audio_ctx, text_ctx, ftype, n_vocab):
        encoded = name.encode("ascii")
        parts.append(struct.pack("<3i%di" % len(ne), len(ne), len(encoded), ttype, *ne) + encoded)
        n = count(ne)
        if noise:
            parts.append(pattern(n * (2 if ttype == F16 else 4), rng))
            continue
        scale = {"w": 0.05, "b": 0.01, "pos": 0.1, "emb": 0.5}.get(kind)
        if kind == "one":
            values = [1.0] * n
        elif kind == "zero":
            values = [0.0] * n
        else:
            values = [(2.0 * rng.random() - 1.0) * scale for _ in range(n)]
        parts.append(struct.pack("<%de" % n, *values) if ttype == F16 else floats_le(values))
    return b"".join(parts)


def sized(size, seed=7):
    """A model of exactly `size` bytes: the widest state that fits, the rest in the vocabulary.
    Its first 256 tokens are the single bytes, as in a real vocabulary (the decoder looks up
    the space); the others are runs of "t" that take up the rest."""
    mels, audio_ctx, text_ctx = 80, 1500, 448
    fixed = 48 + 8 + mels * N_FFT_BINS * 4 + 4
    for state in range(4096, 0, -8):
        rest = size - fixed - tensor_bytes(tensors(state, mels, audio_ctx, text_ctx, 1))
        low = N_TEXT_TOKENS * 5
        high = 256 * 5 + (N_TEXT_TOKENS - 256) * (4 + MAX_TOKEN_BYTES)
        if low <= rest <= high:
            extra = rest - low
            tokens = [bytes([i]) for i in range(256)]
            for i in range(256, N_TEXT_TOKENS):
                grow = min(extra, MAX_TOKEN_BYTES - 1)
                extra -= grow
                tokens.append(b"t" * (1 + grow))
            body = build(state, mels, audio_ctx, text_ctx, 1, seed, tokens, noise=True)
            assert len(body) == size, (len(body), size)
            return body
    raise ValueError("no model layout is %d bytes long" % size)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--state", type=int, default=8)
    parser.add_argument(
        "--ftype",
        type=int,
        choices=(0, 1),
        default=1,
        help="0: all f32, which loads but cannot decode on the CPU backend",
    )
    parser.add_argument("--seed", type=int, default=1234)
    parser.add_argument("--size", type=int, help="exactly this many bytes, noise for weights")
    parser.add_argument("--vocab", type=int, default=N_VOCAB, help="51866: large-v3's")
    parser.add_argument("--audio-ctx", type=int, default=1500)
    parser.add_argument("--text-ctx", type=int, default=448)
    parser.add_argument("--mels", type=int, default=80)
    parser.add_argument(
        "--noise", action="store_true", help="random bytes for weights: fast, but no model"
    )
    args = parser.parse_args()
    if args.size:
        body = sized(args.size)
    else:
        body = build(
            args.state,
            args.mels,
            args.audio_ctx,
            args.text_ctx,
            args.ftype,
            args.seed,
            noise=args.noise,
            n_vocab=args.vocab,
        )
    with open(args.out, "wb") as f:
        f.write(body)


if __name__ == "__main__":
    main()

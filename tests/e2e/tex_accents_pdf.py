"""Writes a small PDF whose accents are glyphs of their own, drawn before (or after) their
letter with a kern between, as classic TeX fonts set Portuguese: a text extractor gives
"Introdu¸c˜ao" for "Introdução". A cedilla drawn back under its C comes after it. Page 2
holds the same words with precomposed letters.

    python3 tex_accents_pdf.py out.pdf
"""

import sys

# Times-Roman in WinAnsiEncoding: \264 acute, \270 cedilla, \230 tilde, \210 circumflex,
# \250 dieresis, ` grave; \001 is the dotless i TeX puts under an accent.
ACCENTED = [
    r"[(Introdu) (\270) 333 (c) (\230) 333 (ao)] TJ",
    r"[(Tudo ) (\264) 333 (e expl) (\264) 333 (\001cito.)] TJ",
    r"[(N) (\230) 333 (ao h) (\264) 333 (a configura) (\270) 333 (c) (\230) 333 (oes.)] TJ",
    r"[(A) (C) 333 (\270) (\230) 333 (OES e ) (`) 333 (a noite, voc) (\210) 333 (e.)] TJ",
    r"[(Sem acentos: a^b, f'\(x\) e ~/notas.)] TJ",
]
PRECOMPOSED = [
    r"(Introdu\347\343o) Tj",
    r"(Tudo \351 expl\355cito.) Tj",
]


def content(lines):
    ops = ["BT", "/F1 14 Tf", "16 TL", "72 760 Td"]
    for line in lines:
        ops += [line, "T*"]
    ops.append("ET")
    return "\n".join(ops).encode("latin-1")


def build():
    font = (
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding"
        b" << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [1 /dotlessi] >> >>"
    )
    streams = [content(ACCENTED), content(PRECOMPOSED)]
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>",
        font,
    ]
    for index, stream in enumerate(streams):
        contents = 5 + 2 * index
        objects.append(
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]"
            b" /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % contents
        )
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream))
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1,
        xref,
    )
    return bytes(out)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(build())

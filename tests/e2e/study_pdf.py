"""Makes the study PDF the library suites drop: three A4 pages of accented Portuguese text with
one word hyphenated across a line break, a metadata title and a two-level outline.

    python3 study_pdf.py OUT.pdf            the three-page study PDF
    python3 study_pdf.py OUT.pdf --book N   a book of N dense pages, for the benchmark

Needs python3-reportlab. The texts the suites check are the constants below.
"""

import sys

TITLE = "Cálculo Diferencial: uma introdução"
OUTLINE = [  # (title, page, depth)
    ("Capítulo 1: Limites", 1, 0),
    ("Definição de limite", 2, 1),
    ("Capítulo 2: Derivadas", 3, 0),
]
PAGES = [
    [
        "Capítulo 1: Limites",
        "",
        "A noção de limite descreve o comportamento de uma função",
        "quando a variável se aproxima de um ponto. A demons-",
        "tração formal usa épsilon e delta.",
    ],
    [
        "Definição de limite",
        "",
        "Uma função contínua não tem saltos: o limite coincide com o valor.",
        "Exercício: verifique a continuidade de x² em São Paulo às três horas.",
    ],
    [
        "Capítulo 2: Derivadas",
        "",
        "A derivada mede a taxa de variação instantânea da função.",
        "Aplicações: otimização, física e economia.",
    ],
]
# What the page's text reading must make of them.
HYPHENATED_JOINED = "demonstração"
SEARCH_WITHOUT_ACCENTS = "funcao continua"
SEARCH_PAGE = 2


def main(out):
    # Imported here: the suites read the texts above with a Python that may lack reportlab.
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(out, pagesize=A4)
    c.setTitle(TITLE)
    width, height = A4
    for number, lines in enumerate(PAGES, start=1):
        c.bookmarkPage(f"p{number}")
        y = height - 72
        for i, line in enumerate(lines):
            c.setFont("Helvetica-Bold" if i == 0 else "Helvetica", 18 if i == 0 else 12)
            if line:
                c.drawString(72, y, line)
            y -= 28 if i == 0 else 16
        c.showPage()
    for title, page, depth in OUTLINE:
        c.addOutlineEntry(title, f"p{page}", level=depth)
    c.showOutline()
    c.save()


def book(out, pages):
    """N pages of 19 lines of accented text each, one outline entry per ten pages."""
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(out, pagesize=A4)
    c.setTitle("Livro de referência")
    width, height = A4
    for number in range(1, pages + 1):
        c.bookmarkPage(f"p{number}")
        if number % 10 == 1:
            c.addOutlineEntry(f"Capítulo {number // 10 + 1}", f"p{number}", level=0)
        y = height - 72
        c.setFont("Helvetica", 11)
        for line in range(1, 20):
            c.drawString(
                72,
                y,
                f"Linha {line}: ação, coração, informação e demonstração da função ({number}).",
            )
            y -= 16
        c.showPage()
    c.showOutline()
    c.save()


if __name__ == "__main__":
    if len(sys.argv) > 3 and sys.argv[2] == "--book":
        book(sys.argv[1], int(sys.argv[3]))
    else:
        main(sys.argv[1])

"""The demonstration tutor of the stand-in's hosted service: what answers a model call that no
test scripted, so a learner on a development machine can walk a whole lesson and a review.

It reads the request as the hosted prompts would (the descriptor under "nivora_prompt", the
conversation, the app context block the program appends) and follows a fixed lesson: a probe,
a plan with a first explanation and a choice question, a reaction with the idea learned and a
worked example, then the end. A session with a document first asks for its opening pages and
quotes them. Reviews get one question about the idea and a grade by the words the answer shares
with the idea's statement. The same request always gives the same reply.
"""

import json
import re
import unicodedata

INTRODUCTION = (
    "Eu sou o tutor de demonstração local do Nivora: respondo com um roteiro fixo, "
    "sem inteligência artificial, para que cada tela possa ser experimentada."
)
PAGE_READ = "[source] Text of the requested pages"
PAGE_NOTE = "[source] "
CONTEXT_START = "[app context]"
FIRST_PAGES = 2  # how many opening pages a session with a document reads first


def slugify(text):
    """The program's node id form, so premises name the ideas this tutor marked learned."""
    text = unicodedata.normalize("NFKD", text.lower())
    text = re.sub("[\u0300-\u036f]", "", text)
    text = re.sub("[^a-z0-9]+", "-", text)
    return re.sub("-$", "", re.sub("^-", "", text))


def words(text):
    """Distinct words longer than two letters, accents dropped: what two texts share."""
    return {w for w in slugify(text).split("-") if len(w) > 2}


def fence(tag, value):
    return "```%s\n%s\n```" % (tag, json.dumps(value, ensure_ascii=False))


def text_parts(message):
    content = message.get("content") if isinstance(message, dict) else None
    if isinstance(content, str):
        return [content]
    if not isinstance(content, list):
        return []
    return [
        part["text"]
        for part in content
        if isinstance(part, dict)
        and part.get("type") == "text"
        and isinstance(part.get("text"), str)
    ]


class Conversation:
    """What a tutor turn's request tells: the goal, the document, the replies so far, and the
    learner's last words."""

    def __init__(self, messages):
        self.context = ""
        self.replies = []
        self.learner = []  # the learner's own texts, oldest first, without page reads
        self.page_texts = []
        for message in messages if isinstance(messages, list) else []:
            parts = text_parts(message)
            if isinstance(message, dict) and message.get("role") == "assistant":
                self.replies.extend(parts)
                continue
            for part in parts:
                if part.startswith(CONTEXT_START):
                    self.context = part
                elif part.startswith(PAGE_READ):
                    self.page_texts.append(part)
                elif not part.startswith(PAGE_NOTE):
                    self.learner.append(part)
        self.goal = self.section("LEARNER GOAL") or self.goal_from_first_message()
        document = re.search(r"\nSOURCE DOCUMENT\nTitle: .* \((\d+) pages\)", self.context)
        self.document_pages = int(document.group(1)) if document else 0
        self.asked_pages = any("```zw-read" in reply for reply in self.replies)
        # A reply that only asked for pages is not a step of the lesson.
        self.steps = sum(1 for reply in self.replies if "```zw-read" not in reply)

    def section(self, heading):
        match = re.search(
            r"(?:^|\n\n)%s\n(.*?)(?=\n\n[A-Z\[]|$)" % re.escape(heading), self.context, re.S
        )
        return match.group(1).strip() if match else ""

    def goal_from_first_message(self):
        first = self.learner[0] if self.learner else ""
        first = first.removeprefix("Quero entender:").strip()
        return first.splitlines()[0][:80] if first else "este assunto"

    def last_learner(self):
        return self.learner[-1] if self.learner else ""

    def page_quote(self):
        """The first page read as (page, its opening sentence), or None."""
        for text in self.page_texts:
            match = re.search(r"\[p\. (\d+)\]\n(.+)", text)
            if match and not match.group(2).startswith("(no extractable text"):
                sentence = re.split(r"(?<=[.!?])\s", match.group(2).strip())[0]
                return int(match.group(1)), sentence[:200]
        return None


def reaction(learner_text):
    """What the tutor says to the learner's last answer, from the program's annotations."""
    if "[auto-graded] correct" in learner_text:
        return "Isso mesmo, resposta certa!"
    wrong = re.search(r"\[auto-graded\] incorrect \(correct is option (\d+)\)", learner_text)
    if wrong:
        return (
            "Não foi dessa vez: a certa é a opção %s. Vale olhar de novo o porquê." % wrong.group(1)
        )
    if "[self-report]" in learner_text:
        level = re.search(r"\[answer\] option (\d+)", learner_text)
        return {
            "1": "Combinado, começamos do começo.",
            "2": "Bom, então revisamos a base rapidinho.",
            "3": "Ótimo, então vou direto ao que importa.",
        }.get(level.group(1) if level else "", "Obrigado por contar.")
    if learner_text.strip() in ("", "(empty)"):
        return "Sem problema, sigo explicando."
    return "Obrigado pela resposta."


def lesson(goal):
    """The three steps of the lesson and the two ideas it teaches, ids derived from the goal."""
    slug = slugify(goal) or "assunto"
    ids = [slug + "-ideia-central", slug + "-exemplo", slug + "-pratica"]
    labels = ["Ideia central", "Exemplo resolvido", "Prática"]
    ideas = [
        {
            "id": ids[0],
            "label": "%s: ideia central" % goal,
            "statement": "Para estudar %s, primeiro se entende a definição: o que é dado e o que "
            "se pede." % goal,
            "premises": [],
        },
        {
            "id": ids[1],
            "label": "%s: exemplo resolvido" % goal,
            "statement": "Um exemplo resolvido aplica a definição passo a passo: com f(x) = 2x + 1, "
            "f(4) = 9.",
            "premises": [ids[0]],
        },
    ]
    return ids, labels, ideas


def plan(goal, current):
    """The plan with the steps before `current` done (all done when it is past the end)."""
    ids, labels, _ = lesson(goal)
    nodes = []
    for index, (step_id, label) in enumerate(zip(ids, labels)):
        status = "done" if index < current else "current" if index == current else "todo"
        nodes.append({"id": step_id, "label": label, "status": status, "deps": ids[:index][-1:]})
    return {"goal": goal, "nodes": nodes}


def tutor_reply(messages):
    talk = Conversation(messages)
    goal = talk.goal
    pieces = [INTRODUCTION] if not talk.replies else []
    _, _, ideas = lesson(goal)

    if talk.steps == 0 and talk.document_pages and not talk.page_texts and not talk.asked_pages:
        pieces.append("Antes de começar, vou ler o começo do seu material.")
        pages = list(range(1, min(FIRST_PAGES, talk.document_pages) + 1))
        pieces.append(fence("zw-read", {"pages": pages}))
        return "\n\n".join(pieces)

    if talk.steps == 0:
        pieces.append("Vamos estudar **%s** juntos." % goal)
        quote = talk.page_quote()
        if quote:
            pieces.append("Li o seu material. A p. %d começa assim: “%s”" % quote)
        pieces.append("Antes de montar o plano, quero saber de onde você parte.")
        pieces.append(fence("zw-phase", {"phase": "probe"}))
        pieces.append(
            fence(
                "zw-question",
                {
                    "kind": "choice",
                    "prompt": "Quanto você já estudou de %s?" % goal,
                    "options": ["Nunca estudei", "Já vi um pouco", "Conheço bem"],
                    "survey": True,
                },
            )
        )
    elif talk.steps == 1:
        pieces.append(reaction(talk.last_learner()))
        pieces.append("Este é o plano: a ideia central, um exemplo resolvido e a prática.")
        pieces.append(fence("zw-plan", plan(goal, 0)))
        pieces.append(fence("zw-phase", {"phase": "teach"}))
        pieces.append(
            "**Passo 1: a ideia central.** Todo estudo de %s começa pela definição: "
            "separe o que é dado do que se pede. Uma função, por exemplo, liga cada entrada "
            "a uma saída:\n\n$$f(x) = 2x + 1$$\n\nAqui a entrada é $x$ e a saída é $f(x)$." % goal
        )
        pieces.append(
            fence(
                "zw-question",
                {
                    "kind": "choice",
                    "prompt": "Qual é o primeiro passo para estudar %s?" % goal,
                    "options": [
                        "Decorar exemplos prontos",
                        "Entender a definição: o que é dado e o que se pede",
                        "Pular direto para os exercícios",
                    ],
                    "answer": 1,
                },
            )
        )
    elif talk.steps == 2:
        pieces.append(reaction(talk.last_learner()))
        pieces.append("Você aprendeu a ideia central; ela já está no seu grafo.")
        pieces.append(fence("zw-learned", {"nodes": ideas[:1]}))
        pieces.append(fence("zw-plan", plan(goal, 1)))
        pieces.append(
            "**Passo 2: um exemplo resolvido.** Com $f(x) = 2x + 1$, para $x = 3$ "
            "troque $x$ por 3: $f(3) = 2 \\cdot 3 + 1 = 7$."
        )
        pieces.append(
            fence(
                "zw-question",
                {
                    "kind": "choice",
                    "prompt": "Com f(x) = 2x + 1, quanto vale f(4)?",
                    "options": ["8", "9", "10"],
                    "answer": 1,
                },
            )
        )
    elif talk.steps == 3:
        pieces.append(reaction(talk.last_learner()))
        pieces.append(
            "Terminamos o plano! As duas ideias estão no seu grafo e voltam para revisão "
            "quando estiverem perto de ser esquecidas."
        )
        pieces.append(fence("zw-learned", {"nodes": ideas[1:]}))
        pieces.append(fence("zw-plan", plan(goal, 3)))
        pieces.append(fence("zw-phase", {"phase": "done"}))
    else:
        pieces.append(
            "Esta lição de demonstração terminou. Para estudar outra coisa, volte ao início "
            "e escreva uma nova meta; as revisões ficam na tela Revisar."
        )
    return "\n\n".join(pieces)


def card_field(text, name):
    match = re.search(r"^%s: (.*)$" % re.escape(name), text, re.M)
    return match.group(1).strip() if match else ""


def review_question(text):
    topic = card_field(text, "Topic") or "esta ideia"
    return "Com suas palavras: o que diz a ideia “%s”, e quando ela se aplica?" % topic


def review_grade(text):
    statement = card_field(text, "Proposition")
    answer = text.split("Learner's answer:", 1)[1] if "Learner's answer:" in text else ""
    expected = words(statement)
    share = len(expected & words(answer)) / len(expected) if expected else 0
    if share >= 0.5:
        rating, feedback = 4, "Excelente: você lembrou o essencial da ideia."
    elif share >= 0.25:
        rating, feedback = 3, "Bom: a parte principal está aí."
    elif share > 0:
        rating, feedback = 2, "Você lembrou só um pedaço; confira a ideia completa."
    else:
        rating, feedback = 1, "A resposta não tocou a ideia; vale rever com calma."
    return "RATING: %d\n\n%s" % (rating, feedback)


def reply_text(request):
    """The reply to one model call's JSON body (any JSON: a request it cannot read still gets
    the tutor's first reply)."""
    request = request if isinstance(request, dict) else {}
    prompt = request.get("nivora_prompt")
    kind = prompt.get("id") if isinstance(prompt, dict) else None
    messages = request.get("messages")
    if kind in ("review-ask", "review-grade"):
        parts = text_parts(messages[-1]) if isinstance(messages, list) and messages else []
        text = "\n".join(parts)
        return review_question(text) if kind == "review-ask" else review_grade(text)
    return tutor_reply(messages)


def deltas(text, size=24):
    """The reply in small pieces, cut at blanks where one is near, as a model streams it."""
    pieces = []
    while text:
        cut = len(text) if len(text) <= size else text.rfind(" ", size // 2, size) + 1 or size
        pieces.append(text[:cut])
        text = text[cut:]
    return pieces


def usage(request_bytes, reply):
    """Token counts of about four characters each: the same request, the same counts."""
    return max(1, len(request_bytes) // 4), max(1, len(reply) // 4)

"""The stand-in's deterministic answer texts: a conversation title, citations drawn from a
grounded prompt's evidence blocks, and the user's own words inside the front end's wrappers."""

import re

GROUNDED_HEAD = "You are answering a researcher's question using ONLY the numbered evidence passages below,"
WRAPPERS = (("<conversation_history>", "</conversation_history>"), ("<workspace_context>", "</workspace_context>"))


def user_words(prompt):
    """The prompt without the front end's wrappers: the question of a grounded prompt."""
    text = prompt
    for open_tag, close_tag in WRAPPERS:
        if text.startswith(open_tag) and close_tag in text:
            text = text.split(close_tag, 1)[1].lstrip("\n")
    if is_grounded(text):
        m = re.search(r"\nQuestion: (.*?)\n\nEvidence:\n", text, re.S)
        if m:
            return m.group(1)
    return text


def is_grounded(prompt):
    return GROUNDED_HEAD in prompt and "\nEvidence:\n" in prompt


def title_answer(prompt):
    m = re.search(r"^User: (.*)$", prompt, re.M)
    words = re.findall(r"[\w'-]+", user_words(m.group(1)) if m else prompt)[:4]
    return " ".join(w[:1].upper() + w[1:] for w in words) or "New conversation"


def grounded_answer(prompt):
    evidence = prompt.split("\nEvidence:\n", 1)[1]
    blocks = re.findall(r"^\[e(\d+)\] ([^\n]*)\n(.*?)(?=^\[e\d+\] |\Z)", evidence, re.M | re.S)
    if not blocks:
        return "The passages do not support an answer."
    lines = []
    for number, source, text in blocks[:3]:
        sentence = re.split(r"(?<=[.!?])\s", " ".join(text.split()), 1)[0].rstrip("…")
        lines.append(f"{source.split(',')[0]} reports: {sentence} [^e{number}]")
    return "\n\n".join(lines)

"""BibTeX read and written.

Reading is pybtex's (Debian's python3-pybtex): its scanner gives @string macros, `#`
concatenation, @preamble, entries in braces or parentheses, and keeps the fields read before a
fault. Values become plain text: logo and text macros turn into their words, accents are
decoded by latexcodec, math stays readable; nothing the user would read is deleted.

Writing: plain text with the characters BibTeX or LaTeX treat specially escaped, so that
every written value has balanced braces and reads back as the same text.
"""

import codecs
import functools
import re
import unicodedata

import latexcodec  # noqa: F401  (registers the "ulatex" codec)
from pybtex.bibtex.utils import split_name_list
from pybtex.database import Person
from pybtex.database.input.bibtex import LowLevelParser, month_names
from pybtex.scanner import PrematureEOF
from pybtex.utils import CaseInsensitiveDict

_SPACES = re.compile(r"\s+")


def parse_document(text):
    """(entries, preambles, strings): entries as {"type", "key", "fields": {name: raw}, "line",
    "problems"}, in file order. An entry broken part-way keeps the fields read before the fault
    and names the fault in "problems"; reading goes on at the next "@"."""
    macros = CaseInsensitiveDict(month_names)
    entries, preambles = [], []
    base, line = 0, 1
    while base is not None:
        base, line = _parse_from(text, base, line, macros, entries, preambles)
    strings = {k.lower(): v for k, v in macros.items() if k.lower() not in month_names}
    return entries, preambles, strings


def _parse_from(text, base, line, macros, entries, preambles):
    """Reads text[base:]; returns where to read again (after an entry that ran to the end of the
    text, such as one with an unclosed quote) and its line, or (None, line) when done."""
    problems = []
    part = text[base:] if base else text
    parser = LowLevelParser(part, macros=macros, handle_error=problems.append)
    offset = 0
    for command, body in parser:
        start = parser.command_start
        line += part.count("\n", offset, start)
        offset = start
        kind = command.lower()
        faults = [str(p) for p in problems]
        ran_out = any(isinstance(p, PrematureEOF) for p in problems)
        problems.clear()
        if kind == "preamble":
            preambles.append("".join(body[0]))
        elif kind != "string":
            key, raw_fields = body
            fields = {}
            for name, parts in raw_fields:
                fields.setdefault(name.lower(), _SPACES.sub(" ", "".join(parts)).strip())
            entries.append({"type": kind, "key": key or "", "fields": fields, "line": line, "problems": faults})
        if ran_out:
            # The fault swallowed the rest of the file: read on from the next "@" after this one.
            nxt = part.find("@", start + 1)
            if nxt >= 0:
                return base + nxt, line + part.count("\n", start, nxt)
    return None, line


# -- LaTeX to plain text ------------------------------------------------------

# Logos and named words as their text; font switches and spacing commands as nothing.
LOGOS = {
    "TeX": "TeX", "LaTeX": "LaTeX", "LaTeXe": "LaTeX2e", "AllTeX": "(La)TeX", "BibTeX": "BibTeX",
    "MF": "METAFONT", "METAFONT": "METAFONT", "MP": "MetaPost", "MetaPost": "MetaPost", "TUB": "TUGboat",
    "TUG": "TUG", "LuaTeX": "LuaTeX", "LuaLaTeX": "LuaLaTeX", "XeTeX": "XeTeX", "XeLaTeX": "XeLaTeX",
    "pdfTeX": "pdfTeX", "pdfLaTeX": "pdfLaTeX", "eTeX": "e-TeX", "ConTeXt": "ConTeXt", "AMS": "AMS",
    "AmSTeX": "AMS-TeX", "AMSTeX": "AMS-TeX", "AmSLaTeX": "AMS-LaTeX", "PS": "PostScript",
    "PiCTeX": "PiCTeX", "SliTeX": "SliTeX", "TeXLive": "TeX Live", "Thanh": "Hàn Thế Thành",
    "XyMTeX": "XyMTeX", "Dash": "—", "slash": "/", "ldots": "…", "dots": "…", "textellipsis": "…",
    "thinspace": " ", "quad": " ", "qquad": " ", "space": " ", "nobreakspace": " ", "textbackslash": "\\",
    "textasciitilde": "~", "textasciicircum": "^", "textbraceleft": "{", "textbraceright": "}",
    "textunderscore": "_", "textendash": "–", "textemdash": "—", "textquotedbl": '"', "textbar": "|",
    "textless": "<", "textgreater": ">", "lbrace": "{", "rbrace": "}", "copyright": "©", "S": "§",
    # Dashes and marks as TUGboat's and biblatex's macros name them.
    "emdash": "—", "endash": "–", "hyphen": "-", "lips": "…", "bs": "\\",
}
SWITCHES = set(
    "it sl tt bf em rm sf sc up md normalfont itshape slshape upshape scshape bfseries mdseries ttfamily "
    "sffamily rmfamily tiny scriptsize footnotesize small normalsize large Large LARGE huge Huge smc SMC ssf "
    "slnine sltt protect relax noindent unskip ignorespaces nobreak allowbreak break hbox mbox nolinkurl "
    "penalty hyphenation".split()
)
# Spacing and typesetting hints: a thin or medium space is a space; a discretionary hyphen, an
# italic correction, a space factor or a negative thin space is nothing the reader sees.
_HINTS = re.compile(r"(?<!\\)\\(?:([,;:])|[-/@!])")
# Sort keys that print nothing (BibTeX's own documentation defines \noopsort so): the key goes.
_NOOP = re.compile(r"\\(?:noopsort|SortNoop|noop)\s*\{[^{}]*\}")
_THIN = "\ue007"  # a space no control word takes for its own delimiter
_BREAKS = re.compile(r"\\(?:no)?(?:line|page)break\s*(?:\[\d\])?")
_DIMEN_CMDS = re.compile(r"\\(?:kern|hskip|vskip|hspace\*?|vspace\*?|raise|lower)\s*\{?\s*-?[\d.]*\s*[a-z]{2}\s*\}?")
_VERBATIM = re.compile(r"\\(?:path|verb)\*?([^A-Za-z\s{])(.*?)\1|\\(?:path|url|nolinkurl)\{([^{}]*)\}")
_MATH = re.compile(r"(?<!\\)\$(.+?)(?<!\\)\$")
# Control words, but not the one-letter accents (\v{c}, \u{a}, ...) that latexcodec composes.
_WORD = re.compile(r"\\(?![uvHckrdbt](?![A-Za-z]))([A-Za-z]+)\*?(\s*)")
_ACCENT_DOTLESS = re.compile(r"(\\[`'^\"~=.uvHckrdb]\s*\{?\s*)\\([ij])(?![A-Za-z])")

_ACCENTS = {"`": "\u0300", "'": "\u0301", "^": "\u0302", '"': "\u0308", "~": "\u0303", "=": "\u0304",
            ".": "\u0307", "u": "\u0306", "v": "\u030c", "H": "\u030b", "c": "\u0327", "k": "\u0328",
            "r": "\u030a", "d": "\u0323", "b": "\u0331"}
_LEFTOVER = re.compile(
    r"\\(?P<sym>[`'^\"~=.])\s*(?:\{\s*(?P<sym_b>\w)\s*\}|(?P<sym_l>\w))"
    r"|\\(?P<acc>[uvHckrdb])(?:\s*\{\s*(?P<acc_b>\w)\s*\}|\s+(?P<acc_l>\w))"
    r"|\\(?P<cmd>[A-Za-z]+)\*?"
    r"|\\(?P<other>.)",
    re.S,
)


@functools.lru_cache(maxsize=4096)
def _latexcodec_knows(name):
    try:
        return codecs.decode("\\" + name, "ulatex").strip() != "\\" + name
    except ValueError:
        return False


def _greek(name):
    base = name[3:] if name.startswith("var") else name
    case = "CAPITAL" if base[:1].isupper() else "SMALL"
    try:
        return unicodedata.lookup(f"GREEK {case} LETTER {base.upper()}")
    except KeyError:
        return None


def _math(m):
    """A formula as readable text: Greek letters as letters, other commands by name, ^ and _ kept."""
    def word(w):
        # Spaces in math are not text: a name just before a letter keeps one ("\log n", "\log\log").
        text = _greek(w.group(1)) or LOGOS.get(w.group(1)) or w.group(1)
        return text + " " if re.match(r"[A-Za-z0-9\\]", w.string[w.end():w.end() + 1]) else text
    inner = re.sub(r"\\([A-Za-z]+)\s*", word, m.group(1))
    return inner.replace("{", "").replace("}", "").replace("$", "")


def _word(m):
    name, space = m.group(1), m.group(2)
    after = m.string[m.end():m.end() + 1]
    if name in LOGOS:
        # As TeX reads it, the space after a control word only ends the word ("\\TeX book" is "TeXbook").
        return _held(LOGOS[name])
    if name in SWITCHES:
        return ""
    if _latexcodec_knows(name) or (len(name) <= 2 and name in ("i", "j", "l", "L", "o", "O", "ss", "aa", "AA", "ae", "AE", "oe", "OE")):
        return m.group(0)  # for latexcodec
    if after == "{":
        return ""  # a command that formats its argument: the argument stays
    # A macro the file's own preamble defines elsewhere: its name is the best text there is.
    return name + space


def _leftover(m):
    g = m.groupdict()
    if g["sym"]:
        return unicodedata.normalize("NFC", (g["sym_b"] or g["sym_l"]) + _ACCENTS[g["sym"]])
    if g["acc"]:
        return unicodedata.normalize("NFC", (g["acc_b"] or g["acc_l"]) + _ACCENTS[g["acc"]])
    if g["cmd"]:
        return g["cmd"]
    return " " if g["other"].isspace() else g["other"]


# Characters that stand for themselves once their escape is read ("\{", "\textbackslash"): held
# as private-use characters while braces, ties and commands are taken away, then put back.
_LITERAL = {"{": "\ue000", "}": "\ue001", "\\": "\ue002", "~": "\ue003", "$": "\ue004", "^": "\ue005", "%": "\ue006"}
_ESCAPED = re.compile(r"\\([{}$&%#_])")
_BACK = str.maketrans({v: k for k, v in _LITERAL.items()})


def _held(text):
    return "".join(_LITERAL.get(c, c) for c in text)


def to_text(value):
    """Plain text of a BibTeX value: logos as words, accents composed, escapes decoded, math
    readable, braces dropped."""
    if "\\" not in value and "$" not in value and "{" not in value and "~" not in value and "--" not in value:
        return _SPACES.sub(" ", value).strip()
    text = _ESCAPED.sub(lambda m: _held(m.group(1)), value)
    text = _VERBATIM.sub(lambda m: m.group(2) if m.group(2) is not None else m.group(3), text)
    text = _HINTS.sub(lambda m: _THIN if m.group(1) else "", text)
    text = _BREAKS.sub("", text)
    text = _NOOP.sub("", text)
    text = _DIMEN_CMDS.sub("", text)
    text = _MATH.sub(_math, text)
    text = _ACCENT_DOTLESS.sub(r"\1\2", text)
    text = _WORD.sub(_word, text)
    try:
        text = codecs.decode(text, "ulatex")
    except ValueError:
        pass  # latexcodec refuses odd input; the pass below still reads it
    text = _LEFTOVER.sub(_leftover, text)
    text = text.replace("{", "").replace("}", "").replace("\u00a0", " ").replace(_THIN, " ").replace("~", " ")
    return _SPACES.sub(" ", text).strip().translate(_BACK)


def split_names(raw):
    """Names of an author field in BibTeX's own reading, each as "First von Last Jr"."""
    out = []
    for name in split_name_list(raw or ""):
        if name.strip().lower() == "others":
            continue
        try:
            person = Person(name)
        except Exception:  # pybtex refuses some odd names (too many commas): keep the text
            text = to_text(name)
            if text:
                out.append(text)
            continue
        parts = person.first_names + person.middle_names + person.prelast_names + person.last_names + person.lineage_names
        text = " ".join(t for t in (to_text(p) for p in parts) if t)
        if text:
            out.append(text)
    return out


# -- writing ------------------------------------------------------------------

_SPECIALS = {"\\": r"\textbackslash{}", "{": r"\textbraceleft{}", "}": r"\textbraceright{}",
             "~": r"\textasciitilde{}", "^": r"\textasciicircum{}", "&": r"\&", "%": r"\%", "$": r"\$",
             "#": r"\#", "_": r"\_"}
_SPECIAL_RE = re.compile(r"[\\{}~^&%$#_]")
_KEY_BAD = re.compile(r"[\s,{}()\"#%'=\\~]+")


def escape(text):
    """Plain text as a BibTeX value body: specials escaped, so its braces always balance."""
    return _SPECIAL_RE.sub(lambda m: _SPECIALS[m.group()], str(text))


def safe_key(key):
    return _KEY_BAD.sub("", key or "")


def write_entry(kind, key, fields, written=()):
    """One entry; `fields` is a list of (name, plain text), `written` of (name, text already
    escaped) placed after the first field; empty values are left out."""
    items = [(name, escape(value)) for name, value in fields if value not in (None, "")]
    items[1:1] = [(name, text) for name, text in written if text]
    body = ",\n".join(f"  {name} = {{{text}}}" for name, text in items)
    return f"@{kind}{{{key},\n{body}\n}}\n" if body else f"@{kind}{{{key}\n}}\n"

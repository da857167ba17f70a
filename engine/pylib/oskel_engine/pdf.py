"""Just enough PDF: page texts out of existing files, and plain one-font text pages in."""

import os
import re
import zlib

_OBJ_RE = re.compile(rb"(\d+)\s+(\d+)\s+obj\b")
_REF_RE = re.compile(rb"(\d+)\s+\d+\s+R")


class PdfError(Exception):
    pass


def _inflate(data):
    try:
        return zlib.decompress(data)
    except zlib.error:
        d = zlib.decompressobj()
        try:
            return d.decompress(data)
        except zlib.error:
            return b""


def _split_stream(body):
    """(dictionary bytes, decoded stream bytes or None) of one object body."""
    m = re.search(rb"stream\r?\n", body)
    if not m or b"endstream" not in body[m.end():]:
        return body, None
    head = body[: m.start()]
    end = body.rfind(b"endstream")
    data = body[m.end():end].rstrip(b"\r\n")
    if b"/FlateDecode" in head:
        data = _inflate(data)
    elif b"/Filter" in head:
        data = b""
    return head, data


class PdfDocument:
    def __init__(self, raw):
        if not raw.startswith(b"%PDF-") and b"%PDF-" not in raw[:1024]:
            raise PdfError("not a PDF file")
        self.raw = raw
        self.objects = {}
        self._parse_objects()
        self.pages = self._page_list()

    def _parse_objects(self):
        starts = list(_OBJ_RE.finditer(self.raw))
        for i, m in enumerate(starts):
            end = starts[i + 1].start() if i + 1 < len(starts) else len(self.raw)
            body = self.raw[m.end():end]
            cut = body.find(b"endobj")
            if b"stream" in body[: cut if cut >= 0 else len(body)]:
                cut = body.find(b"endobj", body.find(b"endstream"))
            body = body[:cut] if cut >= 0 else body
            self.objects[int(m.group(1))] = _split_stream(body)
        # Compressed object streams hold further objects, page dictionaries often among them.
        for num, (head, data) in list(self.objects.items()):
            if data is None or not re.search(rb"/Type\s*/ObjStm", head):
                continue
            n = re.search(rb"/N\s+(\d+)", head)
            first = re.search(rb"/First\s+(\d+)", head)
            if not n or not first:
                continue
            nums = [int(x) for x in data[: int(first.group(1))].split()]
            pairs = list(zip(nums[0::2], nums[1::2]))[: int(n.group(1))]
            base = int(first.group(1))
            for j, (onum, off) in enumerate(pairs):
                stop = base + pairs[j + 1][1] if j + 1 < len(pairs) else len(data)
                self.objects.setdefault(onum, (data[base + off:stop], None))

    def _dict(self, num):
        return self.objects.get(num, (b"", None))[0]

    def _page_list(self):
        roots = re.findall(rb"/Root\s+(\d+)\s+\d+\s+R", self.raw)
        for head, _ in self.objects.values():
            roots += re.findall(rb"/Root\s+(\d+)\s+\d+\s+R", head)
        pages = []
        if roots:
            cat = self._dict(int(roots[-1]))
            m = re.search(rb"/Pages\s+(\d+)\s+\d+\s+R", cat)
            if m:
                self._collect(int(m.group(1)), pages, set())
        if not pages:
            pages = sorted(n for n, (h, _) in self.objects.items() if re.search(rb"/Type\s*/Page(?![s\w])", h))
        return pages

    def _collect(self, num, out, seen):
        if num in seen:
            return
        seen.add(num)
        head = self._dict(num)
        kids = re.search(rb"/Kids\s*\[([^\]]*)\]", head)
        if kids and not re.search(rb"/Type\s*/Page(?![s\w])", head):
            for ref in _REF_RE.findall(kids.group(1)):
                self._collect(int(ref), out, seen)
        elif re.search(rb"/Type\s*/Page(?![s\w])", head):
            out.append(num)

    def info_field(self, name):
        """A text entry of the document information dictionary (Title, Subject, Keywords, ...)."""
        m = re.search(rb"/Info\s+(\d+)\s+\d+\s+R", self.raw)
        if not m:
            return None
        head = self._dict(int(m.group(1)))
        t = re.search(rb"/" + name.encode() + rb"\s*(\((?:\\.|[^\\)])*\)|<[0-9A-Fa-f\s]*>)", head, re.S)
        if not t:
            return None
        text = _decode_text_string(t.group(1)).strip()
        return text or None

    def info_title(self):
        return self.info_field("Title")

    def xmp_doi(self):
        """The DOI the XMP metadata packet gives the document itself (prism:doi, or a doi
        dc:identifier), when the packet is stored uncompressed, as is usual."""
        m = re.search(rb"<prism:doi>\s*([^<\s]+)\s*</prism:doi>|prism:doi=\"([^\"]+)\"", self.raw)
        if not m:
            m = re.search(rb"<dc:identifier>\s*(?:<rdf:\w+>\s*<rdf:li>)?\s*(?:doi:|https?://(?:dx\.)?doi\.org/)(10\.[^<\s]+)", self.raw)
        if not m:
            return None
        return (m.group(1) or m.group(2)).decode("utf-8", "replace")

    def page_text(self, index):
        head = self._dict(self.pages[index])
        refs = []
        m = re.search(rb"/Contents\s*(\[[^\]]*\]|\d+\s+\d+\s+R)", head)
        if m:
            refs = [int(r) for r in _REF_RE.findall(m.group(1))]
        chunks = []
        for r in refs:
            h, data = self.objects.get(r, (b"", None))
            if data is None and h.strip().startswith(b"["):
                for rr in _REF_RE.findall(h):
                    chunks.append(self.objects.get(int(rr), (b"", None))[1] or b"")
            else:
                chunks.append(data or b"")
        return _content_text(b"\n".join(chunks))


def read_pdf(path):
    with open(path, "rb") as f:
        return PdfDocument(f.read())


def _decode_text_string(token):
    if token.startswith(b"<"):
        raw = bytes.fromhex(re.sub(rb"\s", b"", token[1:-1]).decode() + ("0" if len(re.sub(rb"\s", b"", token[1:-1])) % 2 else ""))
    else:
        raw = _unescape_literal(token[1:-1])
    if raw.startswith(b"\xfe\xff"):
        return raw[2:].decode("utf-16-be", "replace")
    return raw.decode("latin-1")


_ESCAPES = {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"b": b"\b", b"f": b"\f", b"(": b"(", b")": b")", b"\\": b"\\"}


def _unescape_literal(s):
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i:i + 1]
        if c == b"\\" and i + 1 < len(s):
            n = s[i + 1:i + 2]
            if n in _ESCAPES:
                out += _ESCAPES[n]
                i += 2
            elif n.isdigit():
                m = re.match(rb"[0-7]{1,3}", s[i + 1:i + 4])
                out.append(int(m.group(0), 8) & 0xFF)
                i += 1 + len(m.group(0))
            elif n in (b"\n", b"\r"):
                i += 2
            else:
                out += n
                i += 2
        else:
            out += c
            i += 1
    return bytes(out)


_TOKEN_RE = re.compile(
    rb"\((?:\\.|[^\\)]|\((?:\\.|[^\\)])*\))*\)"  # literal string, one level of nested parentheses
    rb"|<[0-9A-Fa-f\s]*>"  # hex string
    rb"|\[|\]"
    rb"|-?\d*\.?\d+"
    rb"|/[^\s/\[\]()<>]+"
    rb"|[A-Za-z'\"*]+",
    re.S,
)

# pdfTeX's text fonts put ligatures at these codes.
_LIGATURES = {"\x0b": "ff", "\x0c": "fi", "\x0d": "fl", "\x0e": "ffi", "\x0f": "ffl"}


def _show(token):
    if token.startswith(b"<"):
        hexs = re.sub(rb"\s", b"", token[1:-1])
        raw = bytes.fromhex((hexs + b"0" * (len(hexs) % 2)).decode())
    else:
        raw = _unescape_literal(token[1:-1])
    text = raw.decode("latin-1")
    text = "".join(_LIGATURES.get(ch, ch) for ch in text)
    return "".join(ch for ch in text if ch.isprintable() or ch == " ")


def _content_text(stream):
    out = []
    operands = []
    in_array = None
    for m in _TOKEN_RE.finditer(stream):
        tok = m.group(0)
        if tok == b"[":
            in_array = []
            continue
        if tok == b"]":
            operands.append(in_array if in_array is not None else [])
            in_array = None
            continue
        if in_array is not None:
            in_array.append(tok)
            continue
        if tok[:1] in b"(<":
            operands.append(tok)
            continue
        if re.match(rb"-?\d*\.?\d+$", tok) or tok.startswith(b"/"):
            operands.append(tok)
            continue
        op = tok
        if op == b"Tj" and operands:
            out.append(_show(operands[-1]))
        elif op in (b"'", b'"') and operands:
            out.append("\n" + _show(operands[-1]))
        elif op == b"TJ" and operands and isinstance(operands[-1], list):
            for part in operands[-1]:
                if part[:1] in b"(<":
                    out.append(_show(part))
                else:
                    try:
                        if float(part) < -180:
                            out.append(" ")
                    except ValueError:
                        pass
        elif op in (b"Td", b"TD") and len(operands) >= 2:
            try:
                out.append("\n" if abs(float(operands[-1])) > 0.01 else " ")
            except (TypeError, ValueError):
                out.append("\n")
        elif op in (b"T*", b"Tm", b"ET"):
            out.append("\n")
        operands = []
    lines = [re.sub(r"[ \t]+", " ", line).strip() for line in "".join(out).split("\n")]
    return "\n".join(line for line in lines if line)


# -- writing -----------------------------------------------------------------

PAGE_W, PAGE_H = 612, 792
MARGIN = 56
FONT_SIZE = 11
LEADING = 14
WRAP = 90


def _pdf_literal(text):
    raw = text.encode("latin-1", "replace")
    return b"(" + raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"


def _wrap(text):
    lines = []
    for para in text.split("\n"):
        words = para.split(" ")
        cur = ""
        for w in words:
            while len(w) > WRAP:
                if cur:
                    lines.append(cur)
                    cur = ""
                lines.append(w[:WRAP])
                w = w[WRAP:]
            if cur and len(cur) + 1 + len(w) > WRAP:
                lines.append(cur)
                cur = w
            else:
                cur = f"{cur} {w}" if cur else w
        lines.append(cur)
    return lines


def write_text_pdf(path, pages, title=None):
    """One page per text; lines that do not fit on a page are cut with a marker line."""
    max_lines = (PAGE_H - 2 * MARGIN) // LEADING
    objects = []  # (number, bytes) for objects 3.. ; 1 catalog, 2 pages, last font/info
    n_pages = len(pages)
    font_num = 3 + 2 * n_pages
    info_num = font_num + 1
    kids = []
    for i, text in enumerate(pages):
        page_num, content_num = 3 + 2 * i, 4 + 2 * i
        kids.append(page_num)
        lines = _wrap(text)
        if len(lines) > max_lines:
            lines = lines[: max_lines - 1] + [f"[{len(lines) - max_lines + 1} more lines not shown]"]
        ops = [b"BT", b"/F1 %d Tf" % FONT_SIZE, b"%d TL" % LEADING, b"%d %d Td" % (MARGIN, PAGE_H - MARGIN)]
        for j, line in enumerate(lines):
            ops.append((b"" if j == 0 else b"T* ") + _pdf_literal(line) + b" Tj")
        ops.append(b"ET")
        stream = zlib.compress(b"\n".join(ops))
        objects.append(
            (
                page_num,
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Font << /F1 %d 0 R >> >> "
                b"/Contents %d 0 R >>" % (PAGE_W, PAGE_H, font_num, content_num),
            )
        )
        objects.append(
            (content_num, b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(stream) + stream + b"\nendstream")
        )
    objects.insert(0, (2, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), n_pages)))
    objects.insert(0, (1, b"<< /Type /Catalog /Pages 2 0 R >>"))
    objects.append(
        (font_num, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    )
    objects.append((info_num, b"<< /Title %s /Producer (oskel-engine stand-in) >>" % _pdf_literal(title or "")))
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num, body in objects:
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    xref = len(out)
    size = info_num + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, info_num, xref)
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(out)
    os.replace(tmp, path)

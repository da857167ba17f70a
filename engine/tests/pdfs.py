"""Test PDFs written byte by byte, and a look inside the PDFs the engine writes."""

import re
import zlib


def make_pdf(path, pages, title=None):
    """An uncompressed PDF with one text line per entry of each page."""
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    font = 3 + 2 * len(pages)
    kids = []
    for i, lines in enumerate(pages):
        page, content = 3 + 2 * i, 4 + 2 * i
        kids.append(b"%d 0 R" % page)
        ops = b"BT /F1 12 Tf 14 TL 72 720 Td " + b" T* ".join(b"(%s) Tj" % l.encode("latin-1") for l in lines) + b" ET"
        objs[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                      b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (content, font))
        objs[content] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(ops), ops)
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), len(pages))
    objs[font] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    trailer_info = b""
    if title:
        objs[font + 1] = b"<< /Title (%s) >>" % title.encode("latin-1")
        trailer_info = b" /Info %d 0 R" % (font + 1)
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for n in sorted(objs):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, objs[n])
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for n in sorted(objs):
        out += b"%010d 00000 n \n" % offsets[n]
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, trailer_info, xref)
    with open(path, "wb") as f:
        f.write(out)


def pdf_pages_text(path):
    """Text shown on each page of a PDF written by the engine, in page order."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw.startswith(b"%PDF-") and raw.rstrip().endswith(b"%%EOF"), "not a complete PDF"
    objs = {int(m.group(1)): m.group(2) for m in re.finditer(rb"(\d+) 0 obj\n(.*?)\nendobj", raw, re.S)}
    kids = re.search(rb"/Kids \[([^\]]*)\]", objs[2]).group(1)
    texts = []
    for ref in re.findall(rb"(\d+) 0 R", kids):
        content = int(re.search(rb"/Contents (\d+) 0 R", objs[int(ref)]).group(1))
        body = objs[content]
        stream = body[body.index(b"stream\n") + 7:body.rindex(b"\nendstream")]
        if b"/FlateDecode" in body[:body.index(b"stream\n")]:
            stream = zlib.decompress(stream)
        shown = re.findall(rb"\(((?:\\.|[^\\)])*)\) Tj", stream)
        texts.append("\n".join(re.sub(rb"\\(.)", rb"\1", s).decode("latin-1") for s in shown))
    return texts

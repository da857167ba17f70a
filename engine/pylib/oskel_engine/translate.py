"""Deterministic stand-in translation: every line is tagged with the target language.

A document's translated pages accumulate in one folder per (file, language), so each
answer's `translated.pdf` holds every page translated so far, in page order."""

import hashlib
import json
import os
import threading

from . import pdf
from .errors import ApiError

LANGS = {"ko", "ja", "zh", "en", "de", "es", "fr"}


def translate_text(text, target_lang):
    tag = f"[{target_lang}]"
    return "\n".join(f"{tag} {line}" if line.strip() else line for line in text.split("\n"))


class Translator:
    def __init__(self, data_dir):
        self._dir = os.path.join(data_dir, "translations")
        self._locks = {}
        self._guard = threading.Lock()

    def _lock_for(self, key):
        with self._guard:
            return self._locks.setdefault(key, threading.Lock())

    def translate_pdf(self, file_real, pages, target_lang):
        try:
            doc = pdf.read_pdf(file_real)
        except (OSError, pdf.PdfError) as exc:
            raise ApiError(422, f"cannot read PDF: {exc}")
        total = len(doc.pages)
        if total == 0:
            raise ApiError(422, "PDF has no pages")
        wanted = sorted(set(pages)) if pages else list(range(1, total + 1))
        outside = [p for p in wanted if p < 1 or p > total]
        if outside:
            raise ApiError(422, f"page {outside[0]} is outside the document ({total} pages)")

        key = hashlib.sha256(f"{file_real}\0{target_lang}".encode()).hexdigest()[:24]
        out_dir = os.path.join(self._dir, key)
        with self._lock_for(key):
            os.makedirs(out_dir, exist_ok=True)
            state_path = os.path.join(out_dir, "pages.json")
            stamp = _stamp(file_real)
            state = _load_json(state_path)
            if state.get("source") != stamp:
                # The source changed since the last run: earlier pages no longer belong to it.
                state = {"source": stamp, "pages": {}}
            for p in wanted:
                text = translate_text(doc.page_text(p - 1) or f"(page {p} has no extractable text)", target_lang)
                state["pages"][str(p)] = text
                pdf.write_text_pdf(os.path.join(out_dir, f"page-{p}.pdf"), [text], title=f"page {p} ({target_lang})")
            done = sorted(int(p) for p in state["pages"])
            translated = os.path.join(out_dir, "translated.pdf")
            pdf.write_text_pdf(translated, [state["pages"][str(p)] for p in done], title=f"translated ({target_lang})")
            with open(state_path, "w", encoding="utf-8") as f:
                json.dump(state, f)
        artifacts = [
            {"kind": "page_pdf", "page_no": p, "path": os.path.join(out_dir, f"page-{p}.pdf")} for p in done
        ]
        artifacts.append({"kind": "translated_pdf", "path": translated})
        return {
            "file_path": file_real,
            "source_lang": "en",
            "target_lang": target_lang,
            "total_pages": total,
            "completed_pages": len(done),
            "translated_pages": wanted,
            "artifacts": artifacts,
        }


def _stamp(path):
    st = os.stat(path)
    return f"{st.st_size}:{st.st_mtime_ns}"


def _load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
        return value if isinstance(value, dict) else {}
    except (OSError, ValueError):
        return {}

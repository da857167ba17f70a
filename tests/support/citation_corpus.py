"""A small corpus of papers that cite overlapping works, typeset with pdflatex and BibTeX.

Each paper is a real PDF with a title (in its metadata and on the page), a DOI on its first page
and a numbered reference list. `build(folder)` writes the PDFs and returns the papers and the
works; `expected_common(papers)` gives the works that two or more of the named papers cite.

Run as a script, it builds into the folder given and prints the manifest as JSON:
    python3 tests/support/citation_corpus.py OUT_DIR
Builds are cached in OUT_DIR by the content of this file, so reruns cost nothing."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

# Cited works. Titles are braced in the .bib so the style keeps their case.
WORKS = [
    {"key": "smith2019graph", "type": "article", "authors": ["Alice Smith", "Bob Jones"],
     "title": "Graph Methods for Citation Analysis", "venue": "Journal of Informetrics", "year": 2019,
     "doi": "10.1016/j.joi.2019.01.001"},
    {"key": "lee2020rank", "type": "inproceedings", "authors": ["Carol Lee", "Dan Park", "Eve Kim", "Frank Wu"],
     "title": "Learning to Rank Scientific Papers", "venue": "Proceedings of the International Conference on Retrieval",
     "year": 2020, "doi": "10.1145/3397271.3401001"},
    {"key": "zhao2021shared", "type": "article", "authors": ["Gina Zhao"],
     "title": "A Preprint About Shared Foundations", "venue": "arXiv preprint", "year": 2021,
     "doi": "10.48550/arXiv.2101.00001"},
    {"key": "ortiz2018influence", "type": "article", "authors": ["Hugo Ortiz", "Iris Novak"],
     "title": "Networks of Scholarly Influence", "venue": "Scientometrics", "year": 2018,
     "doi": "10.1007/s11192-018-2700-1"},
    {"key": "brown2017alone", "type": "article", "authors": ["Jack Brown"],
     "title": "A Work Cited Only Once", "venue": "Annals of Science", "year": 2017,
     "doi": "10.1080/00033790.2017.1000001"},
]

# The papers of the library; "cites" names works by key, or papers by id (a paper the library holds).
PAPERS = [
    {"id": "P1", "title": "Shared Citation Study One", "doi": "10.5555/corpus.0001",
     "cites": ["smith2019graph", "lee2020rank", "brown2017alone", "P4"]},
    {"id": "P2", "title": "Shared Citation Study Two", "doi": "10.5555/corpus.0002",
     "cites": ["smith2019graph", "lee2020rank", "zhao2021shared", "P4"]},
    {"id": "P3", "title": "Shared Citation Study Three", "doi": "10.5555/corpus.0003",
     "cites": ["smith2019graph", "zhao2021shared", "ortiz2018influence"]},
    {"id": "P4", "title": "Shared Citation Study Four", "doi": "10.5555/corpus.0004",
     "cites": ["zhao2021shared", "ortiz2018influence"]},
]


def _work(ref):
    """The cited-work record of a key or of a library paper's id."""
    for w in WORKS:
        if w["key"] == ref:
            return w
    p = next(p for p in PAPERS if p["id"] == ref)
    return {"key": ref, "type": "article", "authors": ["Test Author"], "title": p["title"],
            "venue": "Journal of Test Corpora", "year": 2024, "doi": p["doi"]}


def _bib_entry(w):
    venue_field = "booktitle" if w["type"] == "inproceedings" else "journal"
    return (f"@{w['type']}{{{w['key']},\n  author = {{{' and '.join(w['authors'])}}},\n"
            f"  title = {{{{{w['title']}}}}},\n  {venue_field} = {{{w['venue']}}},\n"
            f"  year = {{{w['year']}}},\n  doi = {{{w['doi']}}}\n}}\n")


def _tex(p):
    cites = ", ".join(f"\\citet{{{_work(r)['key']}}}" for r in p["cites"])
    return "\n".join([
        r"\documentclass{article}",
        r"\usepackage[numbers]{natbib}",
        rf"\usepackage[pdftitle={{{p['title']}}}]{{hyperref}}",
        rf"\title{{{p['title']}}}",
        r"\author{Test Author}",
        r"\date{}",
        r"\begin{document}",
        r"\maketitle",
        rf"\noindent Published 2024. DOI: {p['doi']}",
        r"\section{Introduction}",
        f"This study builds on {cites}.",
        r"\bibliographystyle{plainnat}",
        r"\bibliography{refs}",
        r"\end{document}",
        "",
    ])


def _run(argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, timeout=120)


def build(folder):
    """Typesets every paper into `folder` (cached); returns the manifest."""
    with open(__file__, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:16]
    manifest_path = os.path.join(folder, f"manifest-{digest}.json")
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            return json.load(f)
    os.makedirs(folder, exist_ok=True)
    papers = []
    for p in PAPERS:
        work = tempfile.mkdtemp(prefix="oskel-corpus-")
        try:
            with open(os.path.join(work, "refs.bib"), "w") as f:
                f.write("".join(_bib_entry(_work(r)) for r in p["cites"]))
            with open(os.path.join(work, "paper.tex"), "w") as f:
                f.write(_tex(p))
            latex = ["pdflatex", "-interaction=nonstopmode", "-halt-on-error", "paper.tex"]
            _run(latex, work)
            _run(["bibtex", "paper"], work)
            _run(latex, work)
            _run(latex, work)
            pdf = os.path.join(folder, f"{p['id'].lower()}-{digest}.pdf")
            shutil.copyfile(os.path.join(work, "paper.pdf"), pdf)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        papers.append({**p, "pdf": pdf})
    manifest = {"papers": papers, "works": [_work(r) for r in dict.fromkeys(r for p in PAPERS for r in p["cites"])]}
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest


def expected_common(paper_ids=None):
    """{doi: (title, [citing paper ids])} of works cited by two or more of the papers (all when None)."""
    chosen = [p for p in PAPERS if paper_ids is None or p["id"] in paper_ids]
    out = {}
    for p in chosen:
        for ref in p["cites"]:
            w = _work(ref)
            out.setdefault(w["doi"], (w["title"], []))[1].append(p["id"])
    return {doi: v for doi, v in out.items() if len(v[1]) >= 2}


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: citation_corpus.py OUT_DIR")
    m = build(os.path.abspath(sys.argv[1]))
    m["expected"] = {"all": expected_common(), "P3+P4": expected_common(["P3", "P4"])}
    print(json.dumps(m))

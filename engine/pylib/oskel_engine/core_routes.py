"""Health, capabilities, the file-system service and PDF translation."""

import os
import time

from . import __version__
from .config import parse_error_spec
from .errors import ApiError, optional, require
from .http import Reply
from .translate import LANGS


def register(router, ctx):
    fs = ctx.fs
    faults = ctx.faults

    @router.route("GET", "/v1/capabilities")
    def capabilities(req):
        return {
            "engine": "oskel-engine stand-in",
            "version": __version__,
            "embeddings": False,
            "retrieval": True,
            "chat_streaming": True,
            "reranking": False,
            "notes": [
                "Stand-in engine: retrieval is lexical word overlap; no embedding model is loaded.",
                "Translation tags each line with the target language.",
                "Network catalogues are not consulted.",
            ],
        }

    @router.route("POST", "/v1/fs/authorize", fs=True)
    def fs_authorize(req):
        root = fs.authorize(require(req.obj(), "root"))
        return fs.describe(root)

    @router.route("POST", "/v1/fs/authorize-store", fs=True)
    def fs_authorize_store(req):
        root = fs.authorize(require(req.obj(), "root"))
        return {"root": root, "authorized": True}

    @router.route("POST", "/v1/fs/tree", fs=True)
    def fs_tree(req):
        root = fs.authorized_root(require(req.obj(), "root"))
        return {"root": root, "nodes": fs.tree(root)}

    @router.route("POST", "/v1/fs/read", fs=True)
    def fs_read(req):
        body = req.obj()
        root = fs.authorized_root(require(body, "root"))
        return fs.read(root, require(body, "rel_path"))

    def write(req, kind):
        body = req.obj()
        root = fs.authorized_root(require(body, "root"))
        reply = fs.write(root, require(body, "rel_path"), require(body, "content"))
        reply["kind"] = kind
        return reply

    router.add("POST", "/v1/fs/write", lambda req: write(req, "write"), fs=True)
    router.add("POST", "/v1/fs/materialize", lambda req: write(req, "materialize"), fs=True)

    @router.route("POST", "/v1/fs/search", fs=True)
    def fs_search(req):
        body = req.obj()
        root = fs.authorized_root(require(body, "root"))
        return fs.search(
            root,
            require(body, "query"),
            bool(optional(body, "case_sensitive", bool, False)),
            bool(optional(body, "whole_word", bool, False)),
            bool(optional(body, "use_regex", bool, False)),
        )

    @router.route("POST", "/v1/translations/pdf")
    def translate_pdf(req):
        body = req.obj()
        file_path = require(body, "file_path")
        target = require(body, "target_lang")
        if target not in LANGS:
            raise ApiError(422, f"unsupported target language: {target}")
        pages = optional(body, "pages", list, None)
        if pages is not None and not all(isinstance(p, int) and not isinstance(p, bool) for p in pages):
            raise ApiError(422, "field 'pages' must be a list of integers")
        if faults.translate_delay > 0:
            time.sleep(faults.translate_delay)
        if faults.translate_error:
            status, data, _ = parse_error_spec(faults.translate_error)
            return Reply(status, raw=data)
        real = fs.authorized_file(file_path)
        failing = sorted(faults.translate_fail_pages if pages is None else faults.translate_fail_pages.intersection(pages))
        if failing:
            raise ApiError(502, f"translation failed on page {failing[0]}")
        reply = ctx.translator.translate_pdf(real, pages, target)
        return _apply_translation_faults(reply, faults)


def _apply_translation_faults(reply, faults):
    arts = reply["artifacts"]
    mode = faults.translate_artifact
    if mode == "none":
        reply["artifacts"] = [a for a in arts if a["kind"] != "translated_pdf"]
    elif mode == "wrong-name":
        for a in arts:
            if a["kind"] == "translated_pdf":
                a["path"] = os.path.join(os.path.dirname(a["path"]), "out.pdf")
    elif mode == "missing-file":
        for a in arts:
            if a["kind"] == "translated_pdf":
                a["path"] = os.path.join(os.path.dirname(a["path"]), "missing", "translated.pdf")
    elif mode == "no-path":
        for a in arts:
            if a["kind"] == "translated_pdf":
                del a["path"]
    numbers = faults.translate_numbers
    convert = {"strings": str, "fractions": float, "negative": lambda n: -n if n else -1}.get(numbers)
    if convert:
        reply["total_pages"] = convert(reply["total_pages"])
        reply["completed_pages"] = convert(reply["completed_pages"])
        for a in reply["artifacts"]:
            if "page_no" in a:
                a["page_no"] = convert(a["page_no"])
    return reply

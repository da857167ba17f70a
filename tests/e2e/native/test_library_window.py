"""The PDF store through the real window: a large PDF stored and read back
crosses the bridge byte-identical, checked in the page."""

import hashlib
import json
import os

from app import App, WindowTestCase


class LibraryWindowTest(WindowTestCase):
    def test_stored_pdf_reads_back_byte_identical(self):
        app = App(self.xvfb.display)
        self.addCleanup(app.cleanup)
        app.start()
        source = app.tmp / "large paper.pdf"
        body = os.urandom(24 * 1024 * 1024)
        source.write_bytes(b"%PDF-1.7\n" + body + b"\n%%EOF\n")
        expected = hashlib.sha256(source.read_bytes()).hexdigest()

        result = app.control.eval("""
            const stored = await window.__OSKEL_IPC__.invoke('library_store_pdf',
                {paperId: 'paper/1', sourcePath: %s});
            const bytes = await window.__OSKEL_IPC__.invoke('library_read_pdf', {path: stored.path});
            const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
            return {path: stored.path, size: bytes.byteLength,
                    sha: Array.from(digest, b => b.toString(16).padStart(2, '0')).join('')};
        """ % json.dumps(str(source)), timeout=180)
        self.assertEqual(result["size"], source.stat().st_size)
        self.assertEqual(result["sha"], expected)
        store = app.data_dir / "library" / "pdfs"
        self.assertTrue(result["path"].startswith(str(store)), result["path"])
        self.assertNotIn("/", result["path"][len(str(store)) + 1:].split("/", 1)[0])

        outside = app.control.eval("""
            try { await window.__OSKEL_IPC__.invoke('library_read_pdf', {path: %s}); return 'read'; }
            catch (e) { return e; }
        """ % json.dumps(str(source)))
        self.assertEqual(outside, "path is outside the managed library store")


if __name__ == "__main__":
    import unittest
    unittest.main()

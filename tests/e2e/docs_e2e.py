"""End-to-end tests of the document library's raw transport: the real window, page and bridge.

    dbus-run-session -- python3 docs_e2e.py /path/to/build/nivora

Exit code 77 (skipped) when the program was built without the front end.
"""

import sys
import unittest

import rig
from rig import close_app, run, wait_core

RIG = None


class Test1Library(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.codes_before = len(RIG.exit_codes())
        cls.session = RIG.session()
        wait_core(cls.session)

    @classmethod
    def tearDownClass(cls):
        try:
            close_app(RIG, cls.session, cls.codes_before)
        finally:
            cls.session.quit()

    def test_a_50_mb_pdf_goes_in_raw_and_comes_back_byte_for_byte(self):
        # The bytes are made and compared in the page, so only the bridge carries them; 50 MB
        # each way takes a while on a loaded machine.
        self.session.set_script_timeout(55000)
        answer = run(
            self.session,
            """
            const created = await t.invoke("doc_create", { input: {
                title: "  Livro grande ", file_name: "grande.pdf",
                pages: ["Fotossíntese e clorofila. " + "a".repeat(400)], outline: [] } });
            const id = created.id;
            const bytes = new Uint8Array(50 * 1024 * 1024);
            let x = 2463534242;
            for (let i = 0; i < bytes.length; i++) {
                x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
                bytes[i] = x & 0xff;
            }
            const put = await t.invoke("doc_file_put", bytes, { headers: { "x-doc-id": id } });
            const back = await t.invoke("doc_file", { id });
            let same = back instanceof ArrayBuffer && back.byteLength === bytes.length;
            if (same) {
                const view = new Uint8Array(back);
                for (let i = 0; i < view.length; i++) if (view[i] !== bytes[i]) { same = false; break; }
            }
            const found = await t.invoke("doc_search", { id, text: "clorofila", limit: 6 });
            return { title: created.title, put, isBuffer: back instanceof ArrayBuffer,
                     length: back.byteLength, same, found: found.length };
        """,
        )
        self.session.set_script_timeout(20000)
        self.assertNotIn("err", answer, answer)
        self.assertEqual(
            answer["ok"],
            {
                "title": "Livro grande",
                "put": None,
                "isBuffer": True,
                "length": 50 * 1024 * 1024,
                "same": True,
                "found": 1,
            },
        )

    def test_a_put_without_its_header_or_as_json_is_refused(self):
        answer = run(
            self.session,
            """
            const errors = [];
            for (const attempt of [
                () => t.invoke("doc_file_put", new Uint8Array([37, 80, 68, 70])),
                () => t.invoke("doc_file_put", {}, { headers: { "x-doc-id": "abc" } }),
                () => t.invoke("doc_file_put", new Uint8Array([1]), { headers: { "x-doc-id": "../x" } }),
            ]) {
                try { await attempt(); errors.push(null); } catch (e) { errors.push(e.message); }
            }
            return errors;
        """,
        )
        self.assertEqual(
            answer,
            {"ok": ["missing x-doc-id", "expected the PDF as a raw body", "invalid document id"]},
        )


def prepare(rig_, _arguments):
    global RIG
    RIG = rig_


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA [unittest args]", prepare))

"""The front end inside the real window: it reaches the engine the shell
launched (policy and preflight included) and keeps its settings across launches."""

import unittest

from app import App, WindowTestCase


class FrontendInWindowTest(WindowTestCase):
    def test_page_reaches_the_engine_and_settings_survive_a_relaunch(self):
        first = App(self.xvfb.display)
        self.addCleanup(first.cleanup)
        first.start()
        first.control.wait_for(
            "const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=60)
        result = first.control.eval("""
            const info = await window.oskel.getEngineInfo();
            const r = await fetch(info.baseUrl + '/v1/capabilities', {headers: {Authorization: 'Bearer ' + info.token}});
            return {status: r.status, hasState: 'state' in info};
        """)
        self.assertEqual(result, {"status": 200, "hasState": False})
        # Go to Venues with its shortcut: the page itself saves its tabs.
        first.control.eval("""
            window.dispatchEvent(new KeyboardEvent('keydown', {key: '3', code: 'Digit3', ctrlKey: true, bubbles: true}));
            return true;""")
        first.control.wait_for(
            "return !!document.querySelector('.tab-body:not([hidden]) .section-center[data-section=\"venues\"]');")
        saved = first.control.eval("return localStorage.getItem('kivo.session.tabs');")
        self.assertIn("venues", saved)
        first.stop()

        second = App(self.xvfb.display, home=first.home)
        self.addCleanup(second.cleanup)
        second.start()
        self.assertEqual(second.control.eval("return localStorage.getItem('kivo.session.tabs');"), saved)
        second.control.wait_for(
            "return !!document.querySelector('.tab-body:not([hidden]) .section-center[data-section=\"venues\"]');")


if __name__ == "__main__":
    unittest.main()

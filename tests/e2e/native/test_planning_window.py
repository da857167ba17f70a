"""The Plan and the settings dialog in the real window under Xvfb: manuscripts with deadlines
sorted and badged from the engine's records, the activity grid drawn, the settings dialog opened
from the profile menu; screenshots kept. The Reviews side list, wheeled to its end with xdotool,
stays where it is when a row in view is clicked or chosen with Enter. The date picker a click
on a row's deadline opened is not covered by the button's tooltip, with or without a move after it."""

import json
import subprocess
import time

from app import App, WindowTestCase, unique_colours
from test_library_window import popups_covering, wait_for_popup

SEED = """
const info = await window.oskel.getEngineInfo();
const day = (d) => { const at = new Date(); at.setDate(at.getDate() + d);
  return `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')}`; };
const post = async (body) => {
  const r = await fetch(info.baseUrl + '/v1/manuscripts', {method: 'POST',
    headers: {Authorization: 'Bearer ' + info.token, 'Content-Type': 'application/json'}, body: JSON.stringify(body)});
  if (!r.ok) throw new Error(await r.text());
};
await post({title: 'Thesis chapter', deadline: day(12), deadline_source: 'manual'});
await post({title: 'Workshop paper', deadline: day(0), deadline_source: 'manual', venue_name: 'Nature', venue_id: 'nature'});
await post({title: 'Journal revision', deadline: day(-3), deadline_source: 'manual', status: 'submitted'});
await post({title: 'Idea notes'});
return true;
"""

ROWS = """
return [...document.querySelectorAll('.section-plan .plan-row:not(.plan-head)')].map(r => ({
  title: r.querySelector('.plan-title').textContent,
  badge: r.querySelector('.kit-pill')?.textContent ?? null,
  venue: r.querySelector('.plan-venue').textContent,
}));
"""


def seeded_app(test, seed):
    """The window started, the engine's records posted by `seed`, and the page started afresh
    (it read the lists while the records were being posted), its home screen shown."""
    app = App(test.xvfb.display)
    test.addCleanup(app.cleanup)
    app.start()
    app.control.wait_for("const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=60)
    app.control.eval(seed)
    app.control.eval("window.__seeded = true; location.reload(); return true;")
    app.control.wait_for("return !window.__seeded && !!document.querySelector('.home-card[title=\"Open Plan\"]')", timeout=30)
    return app


class PlanningWindowTest(WindowTestCase):
    def test_plan_with_deadlines_and_the_settings_dialog(self):
        app = seeded_app(self, SEED)
        app.control.eval("document.querySelector('.home-card[title=\"Open Plan\"]').click(); return true;")
        app.control.wait_for("return document.querySelectorAll('.section-plan .plan-row:not(.plan-head)').length === 4", timeout=30)
        rows = app.control.eval(ROWS)
        self.assertEqual([r["title"] for r in rows], ["Journal revision", "Workshop paper", "Thesis chapter", "Idea notes"], json.dumps(rows))
        self.assertEqual([r["badge"] for r in rows], ["Overdue · 3d", "Due today", "D-12", None])
        self.assertIn("Nature", rows[1]["venue"])
        self.assertEqual(app.control.eval("return document.querySelectorAll('.section-plan .heatmap-square').length"), 371)
        self.assertEqual(app.control.eval(
            "return [...document.querySelectorAll('.section-plan .scope-chip')].map(c => c.textContent)"),
            ["All4", "Drafting3", "Submitted1", "Under review0", "Accepted0", "Published0"])
        shot = app.screenshot("planning-window-plan")
        self.assertGreater(unique_colours(shot), 50)

        app.control.eval("document.querySelector('button[aria-label=\"Profile\"]').click(); return true;")
        app.control.wait_for("return !!document.querySelector('[role=\"dialog\"][aria-label=\"Profile\"]')", timeout=10)
        app.control.eval("[...document.querySelectorAll('[aria-label=\"Profile\"][role=\"dialog\"] button')]"
                         ".find(b => b.textContent.trim() === 'Settings').click(); return true;")
        app.control.wait_for("return !!document.querySelector('[role=\"dialog\"][aria-label=\"Settings\"]')", timeout=10)
        heading = app.control.eval("return document.querySelector('[aria-label=\"Settings\"] .settings-header h2').textContent")
        self.assertEqual(heading, "Account")
        app.control.eval("[...document.querySelectorAll('.settings-nav-item')].find(b => b.textContent.startsWith('About')).click(); return true;")
        app.control.wait_for("return [...document.querySelectorAll('.settings-list-row')].length === 4", timeout=20)
        shot = app.screenshot("planning-window-settings")
        self.assertGreater(unique_colours(shot), 50)

    def test_the_date_picker_a_click_opened_is_not_covered_by_the_buttons_tooltip(self):
        app = seeded_app(self, SEED)
        c = app.control
        c.eval("document.querySelector('.home-card[title=\"Open Plan\"]').click(); return true;")
        c.wait_for("return document.querySelectorAll('.section-plan .plan-row:not(.plan-head)').length === 4", timeout=30)

        def xdotool(*args):
            subprocess.run(["xdotool", *map(str, args)], env=app.env, check=True)

        menu_bar = 800 - c.eval("return innerHeight")
        button = c.eval("const b = document.querySelector('.section-plan .plan-row:not(.plan-head) .deadline-button');"
                        "const r = b.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]")
        x, y = round(button[0]), round(button[1] + menu_bar)
        picker_js = "document.querySelector('[role=dialog][aria-label=\"Choose a date\"]')"
        # The click comes once the tooltip shows; a hand on the mouse may move it a pixel after the
        # click or leave it where it was. Each round comes in from outside: the tooltip is back for it.
        for after_click in ("rests", "moves a pixel"):
            with self.subTest(after_click=after_click):
                for step in range(5, -1, -1):
                    xdotool("mousemove", x - 4 * step, y - 8 * step)
                    time.sleep(0.03)
                wait_for_popup(self, app.env, "the deadline button")
                xdotool("click", "1")
                c.wait_for(f"return !!{picker_js}", timeout=10)
                if after_click == "moves a pixel":
                    xdotool("mousemove", x - 1, y - 1)
                time.sleep(1.5)
                app.screenshot(f"plan-deadline-picker-{after_click.replace(' ', '-')}")
                picker, covering = popups_covering(app, picker_js, menu_bar)
                self.assertEqual(covering, [], f"the picker at {picker} is covered")
                xdotool("key", "Escape")
                c.wait_for(f"return !{picker_js}", timeout=10)
                xdotool("mousemove", x, y - 150)


SEED_REVIEWS = """
const info = await window.oskel.getEngineInfo();
for (let i = 0; i < 120; i++) {
  const r = await fetch(info.baseUrl + '/v1/reviews', {method: 'POST',
    headers: {Authorization: 'Bearer ' + info.token, 'Content-Type': 'application/json'},
    body: JSON.stringify({title: `Review ${String(i).padStart(3, '0')}`})});
  if (!r.ok) throw new Error(await r.text());
}
return true;
"""

SIDE = "document.querySelector('.section-reviews .kit-side-panel-left .kit-panel-body')"

# Where a side row is, in the page's pixels, and whether it lies wholly in the list's view; null
# while it is not in the page.
ROW = """(() => {
const body = %s;
const row = [...body.querySelectorAll('.kit-row')].find((r) => r.textContent === %%s);
if (!row) return null;
const b = body.getBoundingClientRect(), r = row.getBoundingClientRect();
return {x: r.x + 30, y: r.y + r.height / 2, inView: r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5,
        pressed: row.getAttribute('aria-pressed')};
})()""" % SIDE


class ReviewsSideListWindowTest(WindowTestCase):
    def test_a_row_in_view_chosen_at_the_lists_end_leaves_the_list_where_it_is(self):
        app = seeded_app(self, SEED_REVIEWS)
        c = app.control

        def xdotool(*args):
            return subprocess.run(["xdotool", *args], env=app.env, check=True, stdout=subprocess.PIPE, text=True).stdout

        wid = xdotool("search", "--onlyvisible", "--pid", str(app.proc.pid)).split()[0]
        xdotool("mousemove", "640", "400")
        xdotool("windowfocus", "--sync", wid)
        xdotool("key", "ctrl+4")
        c.wait_for("return %s?.querySelectorAll('.kit-row').length > 10" % SIDE, timeout=30)
        menu_bar = 800 - c.eval("return innerHeight")
        body = c.eval("const r = %s.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]" % SIDE)
        xdotool("mousemove", str(round(body[0])), str(round(body[1] + menu_bar)))
        xdotool("click", "--repeat", "80", "--delay", "10", "5")
        c.wait_for("const b = %s; return b.scrollTop >= b.scrollHeight - b.clientHeight - 1" % SIDE, timeout=20)
        time.sleep(0.5)
        row = lambda title: c.eval("return " + ROW % json.dumps(title))

        def choose(title, press):
            # Short of its end by a wheel notch, then at its end with the list's scroll events held
            # back from the page, as when WebKit reports a wheel's scroll late.
            c.eval("const b = %s; b.scrollTop = b.scrollHeight - b.clientHeight - 100; return true" % SIDE)
            c.wait_for("return !!%s" % (ROW % json.dumps("Review 000")), timeout=10)
            time.sleep(0.3)
            at = c.eval("const b = %s; window.__held = (e) => e.target === b && e.stopImmediatePropagation();"
                        " addEventListener('scroll', window.__held, true); b.scrollTop = b.scrollHeight; return b.scrollTop" % SIDE)
            try:
                self.assertTrue(row(title)["inView"], title)
                press(row(title))
                c.wait_for("return %s?.pressed === 'true'" % (ROW % json.dumps(title)), timeout=10)
                time.sleep(0.5)
                self.assertEqual(c.eval("return %s.scrollTop" % SIDE), at, "the list moved when %s was chosen" % title)
                self.assertTrue(row("Review 000")["inView"], "the last row left the view")
            finally:
                c.eval("removeEventListener('scroll', window.__held, true); return true")

        def click(r):
            xdotool("mousemove", str(round(r["x"])), str(round(r["y"] + menu_bar)))
            xdotool("click", "1")

        def enter(r):
            c.eval("[...%s.querySelectorAll('.kit-row')].find((r) => r.textContent === 'Review 002').focus(); return true" % SIDE)
            xdotool("key", "Return")

        choose("Review 001", click)
        choose("Review 002", enter)

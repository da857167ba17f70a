"""The Plan and the settings dialog in the real window under Xvfb: manuscripts with deadlines
sorted and badged from the engine's records, the activity grid drawn, the settings dialog opened
from the profile menu; screenshots kept."""

import json

from app import App, WindowTestCase, unique_colours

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


class PlanningWindowTest(WindowTestCase):
    def test_plan_with_deadlines_and_the_settings_dialog(self):
        app = App(self.xvfb.display)
        self.addCleanup(app.cleanup)
        app.start()
        app.control.wait_for("const s = await window.oskel.getEngineStatus(); return s && s.status === 'ready';", timeout=60)
        app.control.eval(SEED)
        # The page read the manuscript list while the records were being posted: start it afresh.
        app.control.eval("window.__seeded = true; location.reload(); return true;")
        app.control.wait_for("return !window.__seeded && !!document.querySelector('.home-card[title=\"Open Plan\"]')", timeout=30)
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

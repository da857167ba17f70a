"""The venue catalogue over real HTTP: fixture records with metrics and deadlines, search,
look-up, facets, the bulk mode and a catalogue file of one's own; calendar-day validation of
manuscript deadlines and review due dates."""

import datetime
import json
import os
import shutil
import tempfile
import unittest

from standin import Engine


class VenueCatalogueTest(unittest.TestCase):
    def setUp(self):
        self.e = Engine().start()
        self.addCleanup(self.e.stop)

    def search(self, **body):
        return self.e.ok("POST", "/v1/venues/search", body)["candidates"]

    def test_fixture_records_carry_metrics_deadlines_and_extra_fields(self):
        [icml] = [c["venue"] for c in self.search(query="International Conference on Machine Learning", top_k=1)]
        self.assertEqual(icml["venue_id"], "icml")
        # Relative deadlines in the fixture become dates counted from the engine's today.
        self.assertEqual(icml["deadline"], (datetime.date.today() + datetime.timedelta(days=12)).isoformat())
        jmlr = self.e.ok("GET", "/v1/venues/jmlr")
        self.assertEqual((jmlr["sjr"], jmlr["sjr_quartile"], jmlr["sjr_year"], jmlr["h_index"]), (2.796, "Q1", 2024, 245))
        self.assertEqual((jmlr["homepage"], jmlr["open_access"], jmlr["issns"]), ("https://jmlr.org/", True, ["1532-4435", "1533-7928"]))
        kinds = {c["venue"]["kind"] for c in self.search(query="", top_k=100)}
        self.assertTrue({"journal", "conference", "proceedings", "special_issue", "Special Issue"} <= kinds, kinds)
        self.assertEqual(self.e.request("GET", "/v1/venues/nope")[0], 404)

    def test_search_ranks_by_the_query_and_honours_top_k_and_fields(self):
        names = [c["venue"]["name"] for c in self.search(query="machine learning", top_k=3)]
        self.assertIn("Journal of Machine Learning Research", names)
        self.assertEqual(len(names), 3)
        # An acronym or an ISSN finds its venue.
        self.assertEqual(self.search(query="TPAMI")[0]["venue"]["venue_id"], "tpami")
        self.assertEqual(self.search(query="0028-0836")[0]["venue"]["venue_id"], "nature")
        medicine = self.search(query="", top_k=50, fields=["medicine"])
        self.assertEqual({c["venue"]["venue_id"] for c in medicine}, {"lancet", "nejm", "plos-one"})
        self.assertEqual(self.search(query="zzzz unknown words"), [])
        reply = self.e.ok("POST", "/v1/venues/search", {"query": "", "include_external": True, "top_k": 5})
        self.assertEqual((len(reply["candidates"]), reply["external_included"]), (5, False))
        self.assertEqual(self.e.request("POST", "/v1/venues/search", {"query": "x", "top_k": "many"})[0], 422)

    def test_facets_count_every_field(self):
        facets = {f["field"]: f["count"] for f in self.e.ok("GET", "/v1/venues/facets")["facets"]}
        self.assertGreater(len(facets), 12)
        self.assertEqual(facets["Medicine"], 3)

    def test_manuscript_deadlines_and_due_dates_must_name_real_days(self):
        mid = self.e.ok("POST", "/v1/manuscripts", {"title": "Draft"})["manuscript_id"]
        for bad in ("2025-02-30", "2025-13-01", "2025-1-5", "tomorrow"):
            self.assertEqual(self.e.request("PATCH", f"/v1/manuscripts/{mid}", {"deadline": bad})[0], 422, bad)
        self.assertEqual(self.e.ok("PATCH", f"/v1/manuscripts/{mid}", {"deadline": "2024-02-29"})["deadline"], "2024-02-29")
        rid = self.e.ok("POST", "/v1/reviews", {"title": "R"})["review_id"]
        self.assertEqual(self.e.request("PATCH", f"/v1/reviews/{rid}", {"due_date": "2025-04-31"})[0], 422)


class VenueCatalogueModesTest(unittest.TestCase):
    def test_bulk_mode_adds_generated_venues(self):
        e = Engine({"OSKEL_STANDIN_VENUES_BULK": "2000"}).start()
        self.addCleanup(e.stop)
        everything = e.ok("POST", "/v1/venues/search", {"query": "", "top_k": 5000})["candidates"]
        self.assertEqual(len(everything), 2033)
        bulk = e.ok("GET", "/v1/venues/bulk-01999")
        self.assertEqual(bulk["name"].split()[-1], "1999")
        self.assertTrue(all(isinstance(f, str) for f in bulk["fields"]))

    def test_a_catalogue_file_of_ones_own(self):
        folder = tempfile.mkdtemp(prefix="oskel-venues-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "venues.json")
        with open(path, "w") as f:
            json.dump({"venues": [{"venue_id": "v1", "name": "Only Venue", "kind": "journal", "deadline": "2025-02-30"},
                                  {"name": "no id"}]}, f)
        e = Engine({"OSKEL_STANDIN_VENUES_FILE": path}).start()
        self.addCleanup(e.stop)
        [only] = e.ok("POST", "/v1/venues/search", {"query": ""})["candidates"]
        # A deadline that names no day is no deadline.
        self.assertEqual((only["venue"]["venue_id"], only["venue"]["deadline"], only["venue"]["fields"]), ("v1", None, []))


if __name__ == "__main__":
    unittest.main()

"""kav report: one self-contained page, loaded in headless Chromium. The
DOM holds the KPI values of KPIOUT= and the charts; a screenshot is not
blank. The orange-juice case's screenshot is kept for its README."""
from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import matplotlib.image

import kavtest


def chromium() -> str | None:
    return os.environ.get("KAV_CHROMIUM") or shutil.which("chromium") or (
        "/usr/bin/chromium" if os.path.exists("/usr/bin/chromium") else None)


def browser(page: Path, *args: str) -> subprocess.CompletedProcess[str]:
    exe = chromium()
    assert exe
    with tempfile.TemporaryDirectory(prefix="kav-chromium-") as profile:
        cmd = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}", *args, page.resolve().as_uri()]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120)


class ReportTest(unittest.TestCase):
    def setUp(self) -> None:
        if chromium() is None:
            self.skipTest("no chromium")

    def check_page(self, case: Path, page: Path, kpi_file: str, groups: int, shot: Path) -> str:
        text = page.read_text()
        # Self-contained: nothing to fetch, no script.
        self.assertNotRegex(text, r'(src|href)="(https?:|//)')
        self.assertNotIn("<script", text)
        dom = browser(page, "--dump-dom")
        self.assertEqual(dom.returncode, 0, dom.stderr)
        html = dom.stdout
        header, (row,) = kavtest.read_csv(case / "out" / kpi_file)
        k = dict(zip(header, row))
        for key, var in (("plan-revenue", "Revenue"), ("base-revenue", "baseRevenue"),
                         ("plan-units", "salesUnits"), ("base-margin", "baseMargin")):
            m = re.search(r'data-value="([^"]+)" data-kpi="%s"' % key, html)
            self.assertIsNotNone(m, key)
            self.assertEqual(float(m.group(1)), float(k[var]), key)
        self.assertGreaterEqual(html.count('<figure class="chart"'), 2 + groups)
        self.assertGreaterEqual(html.count("<svg"), 2 + groups)
        self.assertEqual(html.count('class="promoted"'), groups)
        r = browser(page, "--window-size=1280,2400", f"--screenshot={shot}")
        self.assertEqual(r.returncode, 0, r.stderr)
        img = matplotlib.image.imread(str(shot))
        self.assertGreater(float(img[..., :3].std()), 0.05, "the screenshot is blank")
        return html

    def test_bundled_example(self) -> None:
        case = kavtest.promo_case("report-promo")
        kavtest.run_case(case)
        r = kavtest.kav("explain", "program.kav", "--json", "out/explain.json", cwd=case)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = kavtest.kav("report", "program.kav", "--log", "out/kav.log", "--explanation",
                        "out/explain.json", "--out", "out/report.html", cwd=case)
        self.assertEqual(r.returncode, 0, r.stderr)
        html = self.check_page(case, case / "out" / "report.html", "kpiout.csv", 2,
                               kavtest.BINARY / "promo-report.png")
        # The promoted groups' weekly lift and the explanation.
        self.assertIn('id="chart-step1-group504"', html)
        self.assertIn('id="explanation-step1"', html)
        self.assertIn('id="chart-step1-rules"', html)

    def test_orange_juice(self) -> None:
        case = kavtest.oj_case("report-oj")
        if case is None:
            self.skipTest("no scanner data")
        kavtest.run_case(case)
        r = kavtest.kav("explain", "program.kav", "--json", "out/explain.json", cwd=case)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = kavtest.kav("report", "program.kav", "--log", "out/kav.log", "--explanation",
                        "out/explain.json", "--out", "out/report.html", cwd=case)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_page(case, case / "out" / "report.html", "kpi_nspot.csv", 3 + 2,
                        kavtest.BINARY / "orange-juice-report.png")


class ReportInputTest(unittest.TestCase):
    def test_unfinished_run_names_the_missing_output(self) -> None:
        case = kavtest.promo_case("report-unfinished")
        r = kavtest.kav("report", "program.kav", "--out", "out/report.html", cwd=case)
        self.assertEqual(r.returncode, 2)
        self.assertIn("step 1 (line 4): the output MSGOUT=OUT.MSGOUT (out/msgout.csv) is missing; "
                      "has the run finished?", r.stderr)
        self.assertEqual(list((case / "out").iterdir()), [])

    def test_explanation_that_is_not_one_is_named(self) -> None:
        case = kavtest.promo_case("report-bad-explanation")
        kavtest.run_case(case)
        (case / "e.json").write_text("{ not json")
        r = kavtest.kav("report", "program.kav", "--explanation", "e.json", "--out", "r.html", cwd=case)
        self.assertEqual(r.returncode, 2)
        self.assertIn("e.json: not an explanation of kav explain", r.stderr)
        self.assertEqual(sorted(p.name for p in case.iterdir() if "html" in p.name), [])

    def test_output_that_does_not_parse_is_named_with_its_line(self) -> None:
        case = kavtest.promo_case("report-broken")
        kavtest.run_case(case)
        ild = case / "out" / "ildpout.csv"
        good = ild.read_text()
        lines = good.splitlines()
        lines[5] = lines[5] + ',"unterminated'
        ild.write_text("\n".join(lines) + "\n")
        for command in (["report", "--out", "out/report.html"], ["export", "--xlsx", "out/x.xlsx"]):
            r = kavtest.kav(command[0], "program.kav", *command[1:], cwd=case)
            self.assertEqual(r.returncode, 2, command)
            self.assertRegex(r.stderr, r"out/ildpout\.csv, line 6: ", command)
            self.assertFalse((case / command[2]).exists(), command)
        ild.write_text(good)
        bad = case / "out" / "trvout.csv"
        bad.write_text(bad.read_text().replace("141210.8678900001", "abc"))
        r = kavtest.kav("report", "program.kav", cwd=case)
        self.assertEqual(r.returncode, 2)
        self.assertIn("out/trvout.csv, line 2: the value 'abc' of variable target is not a number.",
                      r.stderr)


if __name__ == "__main__":
    unittest.main()

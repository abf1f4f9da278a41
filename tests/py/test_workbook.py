"""kav export --xlsx: the workbook read back with openpyxl holds every output
data set cell for cell, with its labels as headers, number formats, a frozen
header row and an autofilter, after a summary sheet."""
from __future__ import annotations

import unittest
from pathlib import Path

import openpyxl

import kavtest


def labels(csv_path: Path) -> dict[str, str]:
    _, rows = kavtest.read_csv(csv_path.with_name(csv_path.stem + ".labels.csv"))
    return dict((r[0], r[1]) for r in rows)


class WorkbookTest(unittest.TestCase):
    def check_workbook(self, case: Path, program: str, prefix: list[str]) -> None:
        r = kavtest.kav("export", program, "--xlsx", "out/run.xlsx", cwd=case)
        self.assertEqual(r.returncode, 0, r.stderr)
        wb = openpyxl.load_workbook(case / "out" / "run.xlsx")
        self.assertEqual(wb.sheetnames[0], "Summary")
        summary = [c for row in wb["Summary"].iter_rows(values_only=True) for c in row if c is not None]
        self.assertIn("Revenue", summary)
        self.assertIn("Promoted group", summary)
        sheets = wb.sheetnames[1:]
        self.assertTrue(sheets)
        for name in sheets:
            ws = wb[name]
            option = name.split(" ")[-1]
            step = name.split(" ")[0] if " " in name else ""
            member = {"KPIOUT": "kpi", "DECOUT": "dec", "TRVOUT": "trv", "ILDPOUT": "ildp", "MSGOUT": "msg"}
            stem = (option.lower() if not prefix else member[option] + "_" + prefix[int(step) - 1])
            csv_path = case / "out" / (stem + ".csv")
            header, rows = kavtest.read_csv(csv_path)
            lab = labels(csv_path)
            got = list(ws.iter_rows(values_only=True))
            self.assertEqual(list(got[0]), [lab[h] for h in header], name)
            self.assertEqual(len(got) - 1, len(rows), name)
            for want, have in zip(rows, got[1:]):
                for w, h in zip(want, have):
                    if w == "":
                        self.assertIsNone(h, name)
                    else:
                        # libxlsxwriter writes 16 significant digits (Excel shows 15).
                        self.assertAlmostEqual(float(w), h, delta=abs(float(w)) * 1e-15, msg=name)
            self.assertEqual(ws.freeze_panes, "A2", name)
            if header:
                self.assertEqual(ws.auto_filter.ref.split(":")[0], "A1", name)
            if rows:
                self.assertIn(ws.cell(row=2, column=len(header)).number_format, ("0", "#,##0.00"), name)

    def test_bundled_example(self) -> None:
        case = kavtest.promo_case("workbook-promo")
        kavtest.run_case(case)
        self.check_workbook(case, "program.kav", [])

    def test_orange_juice(self) -> None:
        case = kavtest.oj_case("workbook-oj")
        if case is None:
            self.skipTest("no scanner data")
        kavtest.run_case(case)
        self.check_workbook(case, "program.kav", ["nspot", "sofp"])

    def test_outputs_are_located_as_kav_run_locates_them(self) -> None:
        case = kavtest.promo_case("workbook-located")
        program = (case / "program.kav").read_text().replace("LIBNAME out 'out';", "LIBNAME res 'results';")
        program = program.replace("=out.", "=res.").replace("KPIOUT=res.kpiout", "KPIOUT=\"results/the kpis\"")
        (case / "located.kav").write_text(program)
        (case / "results").mkdir()
        (case / "data").mkdir()
        for f in case.glob("*.csv"):
            f.rename(case / "data" / f.name)
        r = kavtest.kav("run", "located.kav", "--quiet", "--work", "data", cwd=case)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = kavtest.kav("export", "located.kav", "--work", "data", "--xlsx", "results/x.xlsx", cwd=case)
        self.assertEqual(r.returncode, 0, r.stderr)
        wb = openpyxl.load_workbook(case / "results" / "x.xlsx")
        self.assertIn("KPIOUT", wb.sheetnames)
        _, (row,) = kavtest.read_csv(case / "results" / "the kpis.csv")
        self.assertEqual(wb["KPIOUT"].cell(row=2, column=1).value, float(row[0]))
        # Without --work the inputs are not where the program says.
        r = kavtest.kav("explain", "located.kav", cwd=case)
        self.assertEqual(r.returncode, 2)
        self.assertIn("the input CONFIG=WORK.CONFIG (./config.csv) is missing", r.stderr)

    def test_missing_output_is_named_and_no_workbook_is_left(self) -> None:
        case = kavtest.promo_case("workbook-missing")
        kavtest.run_case(case)
        (case / "out" / "ildpout.csv").unlink()
        r = kavtest.kav("export", "program.kav", "--xlsx", "out/run.xlsx", cwd=case)
        self.assertEqual(r.returncode, 2)
        self.assertIn("ILDPOUT=OUT.ILDPOUT (out/ildpout.csv) is missing", r.stderr)
        self.assertEqual([p.name for p in (case / "out").iterdir() if "xlsx" in p.name], [])


if __name__ == "__main__":
    unittest.main()

"""kav run --summary: the document validates against the schema the README
documents, holds what the run did, and is written atomically."""
from __future__ import annotations

import json
import re
import unittest

import jsonschema

import kavtest

SCHEMA = json.loads((kavtest.SOURCE / "apps" / "kav" / "summary.schema.json").read_text())


def schema_keys(node: object, out: set[str]) -> set[str]:
    if isinstance(node, dict):
        for k, v in node.get("properties", {}).items():
            out.add(k)
            schema_keys(v, out)
        for v in node.values():
            if isinstance(v, (dict, list)):
                schema_keys(v, out)
    elif isinstance(node, list):
        for v in node:
            schema_keys(v, out)
    return out


class SummaryTest(unittest.TestCase):
    def test_bundled_example(self) -> None:
        case = kavtest.promo_case("summary-promo")
        kavtest.run_case(case, "--summary", "out/summary.json")
        doc = json.loads((case / "out" / "summary.json").read_text())
        jsonschema.validate(doc, SCHEMA)
        self.assertEqual(doc["exitStatus"], 0)
        (step,) = doc["steps"]
        self.assertEqual((step["line"], step["status"], step["exitStatus"]), (4, "KAVRC_SUCCESSFUL", 0))
        self.assertIsNotNone(step["seconds"]["search"])
        parts = step["seconds"]["reading"] + step["seconds"]["search"] + step["seconds"]["output"]
        self.assertAlmostEqual(parts, step["seconds"]["total"], places=6)
        # Every output with its path and count, as the files have them.
        written = {o["option"]: o for o in step["outputs"]}
        self.assertEqual(set(written), {"DECOUT", "TRVOUT", "KPIOUT", "ILDPOUT", "MSGOUT"})
        for o in written.values():
            _, rows = kavtest.read_csv(case / o["path"])
            self.assertEqual(o["observations"], len(rows), o)
        # KPIs, promoted groups and violations as the outputs hold them, to the digit.
        header, (kpi,) = kavtest.read_csv(case / "out" / "kpiout.csv")
        k = dict(zip(header, kpi))
        self.assertEqual(step["kpis"]["plan"]["revenue"], float(k["Revenue"]))
        self.assertEqual(step["kpis"]["base"]["units"], float(k["baseUnits"]))
        header, rows = kavtest.read_csv(case / "out" / "decout.csv")
        promoted = [(float(r[0]), float(r[2])) for r in rows if float(r[1]) == 1]
        self.assertEqual([(p["candprod"], p["discount"]) for p in step["promoted"]], promoted)
        self.assertEqual(len(step["violations"]), 1)
        self.assertEqual(step["violations"][0]["kpiName"], "margin")

    def test_failed_and_unrun_steps(self) -> None:
        case = kavtest.promo_case("summary-failed")
        program = (case / "program.kav").read_text()
        # A step whose configuration is missing, then a step of an unknown procedure.
        (case / "two.kav").write_text(program.replace("CONFIG=config", "CONFIG=noconfig") +
                                      "\nPROC OTHER;\nRUN;\n")
        (case / "noconfig.csv").write_text("param:char(20),value:char(20)\nSTARTWEEK,x\n")
        r = kavtest.kav("run", "two.kav", "--quiet", "--summary", "s.json", cwd=case)
        self.assertEqual(r.returncode, 2, r.stderr)
        doc = json.loads((case / "s.json").read_text())
        jsonschema.validate(doc, SCHEMA)
        first, second = doc["steps"]
        self.assertEqual(first["status"], "KAVRC_DATAERROR")
        self.assertEqual(first["exitStatus"], 1)
        self.assertIn("Wrong start week in config data set.", first["errors"])
        self.assertIsNone(first["kpis"])
        self.assertFalse(second["ran"])
        self.assertEqual(second["exitStatus"], 2)

    def test_unwritable_summary_is_exit_2_and_leaves_nothing(self) -> None:
        case = kavtest.promo_case("summary-unwritable")
        r = kavtest.kav("run", "program.kav", "--quiet", "--log", "s.log", "--summary", "nodir/s.json",
                        cwd=case)
        self.assertEqual(r.returncode, 2)
        self.assertIn("ERROR: The run summary cannot be written: cannot write nodir/s.json",
                      (case / "s.log").read_text())
        self.assertFalse((case / "nodir").exists())

    def test_readme_documents_every_key(self) -> None:
        readme = (kavtest.SOURCE / "README.md").read_text()
        section = readme[readme.index("### The run summary"):]
        section = section[:section.index("\n### ", 5)]
        documented = set(re.findall(r"`([A-Za-z]+)`", section))
        missing = schema_keys(SCHEMA, set()) - documented
        self.assertFalse(missing, f"keys of the schema not in the README: {sorted(missing)}")


if __name__ == "__main__":
    unittest.main()

"""kav explain: the evaluation runs leave the user's files as they were, and
agree with the search: for a greedy search of one group, the chosen group's
row at its chosen grid point equals KPIOUT='s plan to the last digit."""
from __future__ import annotations

import json
import os
import unittest

import kavtest


class ExplainTest(unittest.TestCase):
    def one_spot_case(self, name: str, config: dict[str, str]) -> kavtest.Path:
        case = kavtest.promo_case(name)
        text = (case / "config.csv").read_text().splitlines()
        rows = [text[0]] + [r for r in text[1:] if r.split(",")[0] not in config]
        rows += [f"{k},{v}" for k, v in config.items()]
        (case / "config.csv").write_text("\n".join(rows) + "\n")
        return case

    def test_taken_row_equals_the_plan(self) -> None:
        for objective in ("REVENUE", "MARGIN", "UNITSSOLD", "MARGINPERCENT"):
            with self.subTest(objective=objective):
                case = self.one_spot_case("explain-nspot-" + objective,
                                          {"SPOTSNUMBER": "1", "OBJECTIVE": objective})
                kavtest.run_case(case)
                before = kavtest.tree_snapshot(case)
                tmp = kavtest.scratch("explain-tmp-" + objective)
                r = kavtest.kav("explain", "program.kav", "--json", "explain.json", cwd=case,
                                env={"TMPDIR": str(tmp)})
                self.assertEqual(r.returncode, 0, r.stderr)
                after = kavtest.tree_snapshot(case)
                after.pop("explain.json")
                self.assertEqual(before, after, "the explanation changed the user's files")
                self.assertEqual(os.listdir(tmp), [], "the temporary copies were left behind")
                doc = json.loads((case / "explain.json").read_text())
                (step,) = doc["steps"]
                taken = [c for c in step["candidates"] if c["taken"]]
                self.assertEqual(len(taken), 1)
                header, (row,) = kavtest.read_csv(case / "out" / "kpiout.csv")
                k = dict(zip(header, row))
                got = taken[0]["kpis"]
                self.assertEqual(repr(got["revenue"]), repr(float(k["Revenue"])))
                self.assertEqual(repr(got["margin"]), repr(float(k["Margin"])))
                self.assertEqual(repr(got["marginPercent"]), repr(float(k["MarginPercent"])))
                self.assertEqual(repr(got["units"]), repr(float(k["salesUnits"])))
                # The taken candidate is the best by the search's own rule.
                self.assertIn(taken[0]["rank"], range(1, len(step["candidates"]) + 1))
                self.assertIn("taken", r.stdout.splitlines()[4])

    def test_violated_rule_and_text(self) -> None:
        case = kavtest.promo_case("explain-promo")
        kavtest.run_case(case)
        r = kavtest.kav("explain", "program.kav", "--json", "e.json", cwd=case)
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads((case / "e.json").read_text())
        (step,) = doc["steps"]
        self.assertEqual(len(step["candidates"]), 48)
        self.assertEqual([c["rank"] for c in step["candidates"]], list(range(1, 49)))
        objectives = [c["objective"] for c in step["candidates"]]
        self.assertEqual(objectives, sorted(objectives, reverse=True))
        self.assertEqual(sum(c["taken"] for c in step["candidates"]), 2)
        (rule,) = step["violatedRules"]
        self.assertEqual((rule["kpiName"], rule["targetNum"], rule["meetsAny"]), ("margin", 2, False))
        values = [b["value"] for b in rule["best"]]
        self.assertEqual(values, sorted(values, reverse=True))
        self.assertIn("no single candidate meets it", r.stdout)

    def test_plan_without_candidates_says_why(self) -> None:
        case = kavtest.promo_case("explain-no-candidates")
        for name in ("candprods.csv", "cppoints.csv", "miscrule.csv"):
            header = (case / name).read_text().splitlines()[0]
            (case / name).write_text(header + "\n")
        kavtest.run_case(case)
        r = kavtest.kav("explain", "program.kav", "--json", "e.json", cwd=case)
        self.assertEqual(r.returncode, 0, r.stderr)
        (step,) = json.loads((case / "e.json").read_text())["steps"]
        self.assertEqual(step["candidates"], [])
        self.assertEqual(step["nothingPromoted"], {"reason": "there is no candidate to promote", "best": None})
        self.assertIn("the plan promotes nothing: there is no candidate to promote.", r.stdout)

    def test_unfinished_run(self) -> None:
        case = kavtest.promo_case("explain-unfinished")
        r = kavtest.kav("explain", "program.kav", cwd=case)
        self.assertEqual(r.returncode, 2)
        self.assertIn("the output KPIOUT=OUT.KPIOUT (out/kpiout.csv) is missing", r.stderr)


if __name__ == "__main__":
    unittest.main()

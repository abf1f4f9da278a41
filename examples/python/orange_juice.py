#!/usr/bin/env python3
"""The orange-juice case from Python: its data sets loaded into DataFrames,
the N_SPOT search run over them, and the plan printed.

    python3 tools/oj-derive ../shared/data/orange-juice oj-case
    PYTHONPATH=build/python /usr/bin/python3 examples/python/orange_juice.py oj-case

Nothing is written: the inputs are served from the DataFrames and the
outputs come back as DataFrames.
"""
from __future__ import annotations

import argparse
import re
import sys
from pathlib import Path

import kav

# The first step of the case's program: the greedy search for 3 brands.
# Its outputs (library OUT) stay in memory.


def nspot_step(program: str) -> str:
    step = re.search(r"PROC KAV CONFIG=config_nspot.*?RUN;", program, re.S)
    if not step:
        raise SystemExit("the case's program has no N_SPOT step")
    return step.group(0) + "\n"


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("case", type=Path, help="the directory tools/oj-derive wrote")
    a = p.parse_args()

    # Every CSV data set of the case, as a DataFrame (the case's files
    # declare their types in the header cells; kav.read_csv reads them so).
    data = {f.stem: kav.read_csv(f) for f in sorted(a.case.glob("*.csv")) if f.stem != "fit"}
    ilt = data["iltinfo"]
    print(f"{len(data)} data sets; {ilt['item'].nunique()} brands at {ilt['loc'].nunique()} stores "
          f"over {ilt['time'].nunique()} weeks")

    result = kav.run(nspot_step((a.case / "program.kav").read_text()), data=data)
    if not result.ok:
        print("\n".join(line for line in result.log if line.startswith(("ERROR", "WARNING"))))
        print(f"the run ended with {result.statuses}")
        return 1

    kpi = result.outputs["kpi_nspot"].iloc[0]
    print()
    print("%-16s %14s %14s %9s" % ("", "base", "plan", "change"))
    for label, base, plan in (("Revenue", "baseRevenue", "Revenue"), ("Margin", "baseMargin", "Margin"),
                              ("Margin %", "baseMarginPercent", "MarginPercent"),
                              ("Units", "baseUnits", "salesUnits")):
        b, v = kpi[base], kpi[plan]
        print("%-16s %14.2f %14.2f %8.1f%%" % (label, b, v, (v / b - 1) * 100))

    dec = result.outputs["dec_nspot"]
    chosen = dec[dec["decision"] == 1]
    print()
    print("Promoted candidate groups: %d of %d" % (len(chosen), len(dec)))
    for group, discount in zip(chosen["candprod"], chosen["discount"]):
        print("  group %-8s discount %g" % ("%g" % group, discount))
    print()
    print("Target rules violated by the plan: %d" % len(result.outputs["trv_nspot"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

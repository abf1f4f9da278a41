#!/usr/bin/env python3
"""Prints the key figures of a finished run: base against plan KPIs and the
promoted candidate groups with their discounts."""
import argparse
import csv
import os
import sys


def rows(path):
    if not os.path.exists(path):
        return None
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def num(v):
    return float(v) if v not in (None, "") else float("nan")


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("outdir", nargs="?", default="out")
    p.add_argument("--kpi", default="kpiout", help="member name of the KPI output")
    p.add_argument("--dec", default="decout", help="member name of the decision output")
    p.add_argument("--trv", default="trvout", help="member name of the violation output")
    a = p.parse_args()
    out = a.outdir
    kpi = rows(os.path.join(out, a.kpi + ".csv"))
    dec = rows(os.path.join(out, a.dec + ".csv"))
    trv = rows(os.path.join(out, a.trv + ".csv"))
    if not kpi:
        print("No KPI output was written; see the log.")
        return 1
    k = kpi[0]
    print()
    print("%-16s %14s %14s %9s" % ("", "base", "plan", "change"))
    for label, b, p in (("Revenue", "baseRevenue", "Revenue"), ("Margin", "baseMargin", "Margin"),
                        ("Margin %", "baseMarginPercent", "MarginPercent"),
                        ("Units", "baseUnits", "salesUnits")):
        bv, pv = num(k.get(b)), num(k.get(p))
        ch = (pv / bv - 1) * 100 if bv else float("nan")
        print("%-16s %14.2f %14.2f %8.1f%%" % (label, bv, pv, ch))
    if dec is not None:
        chosen = [(d["candprod"], num(d["discount"])) for d in dec if num(d["decision"]) == 1]
        print()
        print("Promoted candidate groups: %d of %d" % (len(chosen), len(dec)))
        for g, disc in chosen:
            print("  group %-8s discount %g" % (g.split(".")[0], disc))
    if trv is not None:
        print()
        print("Target rules violated by the plan: %d" % len(trv))
    return 0


if __name__ == "__main__":
    sys.exit(main())

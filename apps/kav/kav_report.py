#!/usr/bin/python3
"""Draws the report of a finished KAV run as one self-contained HTML page.

    kav_report.py MANIFEST.json OUT.html

`kav report` writes the manifest: the program's steps with their settings,
inputs, outputs (already checked to exist and to parse), the role variables
of the inputs read here, the log and the explanation to include. The charts
are drawn with matplotlib and put into the page as inline SVG, so the page
needs nothing but itself: no script, no font or image from elsewhere.
"""
from __future__ import annotations

import csv
import html
import io
import json
import math
import os
import sys
from collections import defaultdict
from typing import Any, Iterable

import matplotlib

matplotlib.use("Agg")
matplotlib.rcParams["svg.hashsalt"] = "kav-report"  # the same page for the same run
matplotlib.rcParams["svg.fonttype"] = "none"
matplotlib.rcParams["font.size"] = 9
import matplotlib.pyplot as plt  # noqa: E402

BASE_COLOUR = "#7f8c8d"
PLAN_COLOUR = "#1f6fb2"
BAD_COLOUR = "#c0392b"
GOOD_COLOUR = "#27ae60"

KPI_NAMES = {1: "revenue", 2: "margin", 3: "margin percent", 4: "units"}

Row = dict[str, str]


def read_rows(path: str) -> list[Row]:
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        header = next(reader, [])
        names = [h.split(":")[0].strip() for h in header]
        return [dict(zip(names, r)) for r in reader if r]


def num(value: str | None) -> float:
    if value is None or value in ("", "."):
        return math.nan
    return float(value)


def get(row: Row, name: str) -> float:
    for k, v in row.items():
        if k.lower() == name.lower():
            return num(v)
    return math.nan


def esc(text: Any) -> str:
    return html.escape(str(text), quote=True)


def fmt(v: float, digits: int = 2) -> str:
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return "–"
    return f"{v:,.{digits}f}"


def ident(v: float) -> str:
    if math.isnan(v):
        return "–"
    return str(int(v)) if v == int(v) else repr(v)


def cell(v: float, key: str = "", digits: int = 2) -> str:
    attrs = f' data-value="{esc(repr(v))}"' if not math.isnan(v) else ""
    if key:
        attrs += f' data-kpi="{esc(key)}"'
    return f'<td class="num"{attrs}>{fmt(v, digits)}</td>'


def svg(fig: Any) -> str:
    buf = io.StringIO()
    fig.savefig(buf, format="svg", bbox_inches="tight")
    plt.close(fig)
    text = buf.getvalue()
    return text[text.index("<svg"):]


def figure(chart_id: str, caption: str, drawing: str) -> str:
    return (f'<figure class="chart" id="{esc(chart_id)}">{drawing}'
            f"<figcaption>{esc(caption)}</figcaption></figure>")


def weekly_chart(weeks: list[int], series: dict[str, tuple[list[float], list[float]]],
                 title: str) -> str:
    fig, axes = plt.subplots(1, len(series), figsize=(4.2 * len(series), 2.6))
    if len(series) == 1:
        axes = [axes]
    for ax, (name, (base, plan)) in zip(axes, series.items()):
        ax.plot(weeks, base, color=BASE_COLOUR, linestyle="--", marker="o", markersize=3, label="base")
        ax.plot(weeks, plan, color=PLAN_COLOUR, marker="o", markersize=3, label="plan")
        ax.fill_between(weeks, base, plan, color=PLAN_COLOUR, alpha=0.12)
        ax.set_title(name)
        ax.set_xlabel("week")
        ax.grid(True, alpha=0.3)
        ax.legend(loc="best", fontsize=8)
    fig.suptitle(title, fontsize=10)
    return svg(fig)


class Step:
    def __init__(self, info: dict[str, Any]) -> None:
        self.info = info
        self.number: int = info["step"]
        self.settings: dict[str, str] = info["settings"]
        self.outputs = {o["option"]: o for o in info["outputs"]}
        self.inputs = {i["option"]: i for i in info["inputs"]}
        self.roles: dict[str, str] = info["roles"]
        self.use_vat = self.settings.get("USE_VAT", "") .strip() in ("1", "1.0")

    def rows(self, option: str) -> list[Row] | None:
        src = self.outputs.get(option) or self.inputs.get(option)
        if not src or not os.path.isfile(src["path"]):
            return None
        return read_rows(src["path"])

    def groups(self, option: str) -> dict[float, list[float]]:
        """Members of each group of CANDPRODS=, ITEMGROUPS= or LOCGROUPS=, in data order."""
        rows = self.rows(option)
        member = {"CANDPRODS": "ITEM", "ITEMGROUPS": "ITEM", "LOCGROUPS": "LOC"}[option]
        g, m = self.roles.get(option + ".GROUP"), self.roles.get(option + "." + member)
        out: dict[float, list[float]] = defaultdict(list)
        if rows is None or not g or not m:
            return out
        for r in rows:
            out[num(r[g])].append(num(r[m]))
        return out


def kpi_section(step: Step) -> str:
    rows = step.rows("KPIOUT")
    if not rows:
        return ""
    k = rows[0]
    lines = [("Revenue", "baseRevenue", "Revenue", "revenue"),
             ("Margin", "baseMargin", "Margin", "margin"),
             ("Margin %", "baseMarginPercent", "MarginPercent", "marginPercent"),
             ("Units", "baseUnits", "salesUnits", "units")]
    if "baseRevExVat" in k:
        lines.append(("Revenue ex VAT", "baseRevExVat", "RevExVat", "revenueExVat"))
    out = [f'<table class="kpis" id="kpis-step{step.number}"><tr><th>KPI</th><th>base</th>'
           "<th>plan</th><th>change</th><th>change %</th></tr>"]
    for label, b, p, key in lines:
        bv, pv = get(k, b), get(k, p)
        change = (pv / bv - 1) * 100 if bv else math.nan
        out.append(f"<tr><th>{esc(label)}</th>{cell(bv, 'base-' + key)}{cell(pv, 'plan-' + key)}"
                   f"{cell(pv - bv, 'change-' + key)}{cell(change, '', 1)}</tr>")
    out.append("</table>")
    return "<h3>Base against plan</h3>" + "".join(out)


def margin_of(r: Row, vat: bool, plan: bool) -> float:
    cost = get(r, "cost")
    if plan:
        return (get(r, "revExVat") if vat else get(r, "revenue")) - cost * get(r, "demand")
    return (get(r, "baseRevExVat") if vat else get(r, "baseRevenue")) - cost * get(r, "baseForecast")


def promoted_section(step: Step) -> str:
    dec = step.rows("DECOUT")
    ild = step.rows("ILDPOUT")
    if dec is None or ild is None:
        return ""
    members = step.groups("CANDPRODS")
    promoted = [d for d in dec if get(d, "decision") == 1]
    weeks = sorted({int(get(r, "week")) for r in ild})
    by_item: dict[float, list[Row]] = defaultdict(list)
    for r in ild:
        by_item[get(r, "item")].append(r)

    def weekly(items: Iterable[float], base: str, plan: str) -> tuple[list[float], list[float]]:
        b = {w: 0.0 for w in weeks}
        p = {w: 0.0 for w in weeks}
        for i in items:
            for r in by_item.get(i, []):
                w = int(get(r, "week"))
                b[w] += get(r, base)
                p[w] += get(r, plan)
        return [b[w] for w in weeks], [p[w] for w in weeks]

    parts = []
    all_items = list(by_item)
    parts.append(figure(f"chart-step{step.number}-weekly", "Weekly units and revenue of all items, base against plan",
                        weekly_chart(weeks, {"units": weekly(all_items, "baseForecast", "demand"),
                                             "revenue": weekly(all_items, "baseRevenue", "revenue")},
                                     "All items")))
    table = [f'<table id="promoted-step{step.number}"><tr><th>candidate group</th><th>items</th>'
             "<th>discount or price</th><th>units</th><th>revenue</th><th>margin</th></tr>"]
    if not promoted:
        table.append('<tr><td colspan="6">The plan promotes no candidate group.</td></tr>')
    for d in promoted:
        g = get(d, "candprod")
        items = members.get(g, [])
        du = dr = dm = 0.0
        for i in items:
            for r in by_item.get(i, []):
                du += get(r, "demand") - get(r, "baseForecast")
                dr += get(r, "revenue") - get(r, "baseRevenue")
                dm += margin_of(r, step.use_vat, True) - margin_of(r, step.use_vat, False)
        table.append(f'<tr class="promoted"><td>{esc(ident(g))}</td><td>{esc(", ".join(ident(i) for i in items))}</td>'
                     f"{cell(get(d, 'discount'))}{cell(du)}{cell(dr)}{cell(dm)}</tr>")
        parts.append(figure(f"chart-step{step.number}-group{ident(g)}",
                            f"Weekly lift of candidate group {ident(g)}",
                            weekly_chart(weeks, {"units": weekly(items, "baseForecast", "demand"),
                                                 "revenue": weekly(items, "baseRevenue", "revenue")},
                                         f"Candidate group {ident(g)}")))
    table.append("</table>")
    note = ("<p class=\"note\">Contributions are the plan's change against the base over the group's items "
            "(ILDPOUT= and CANDPRODS=); the margin is revenue%s less cost × units.</p>"
            % (" without VAT" if step.use_vat else ""))
    return "<h3>Promoted groups</h3>" + "".join(table) + note + "<h3>Weekly charts</h3>" + "".join(parts)


def rules_section(step: Step) -> str:
    rules = step.rows("TARGETRULE")
    ild = step.rows("ILDPOUT")
    if rules is None or ild is None:
        return ""
    trv = step.rows("TRVOUT") or []
    role = {k: step.roles.get("TARGETRULE." + k) for k in
            ("ITEMGROUP", "LOCGROUP", "KPI", "TARGETLB", "TARGETUB", "TYPE", "PRIORITY")}
    if not all(role.values()):
        return ""
    igroups, lgroups = step.groups("ITEMGROUPS"), step.groups("LOCGROUPS")
    next_trv = 0
    out = [f'<table id="rules-step{step.number}"><tr><th>rule</th><th>KPI</th><th>item group</th>'
           "<th>location group</th><th>type</th><th>lower bound</th><th>upper bound</th>"
           "<th>base value</th><th>reached</th><th>status</th></tr>"]
    chart_rows: list[tuple[str, float, float, float, bool]] = []
    for n, r in enumerate(rules, start=1):
        ig, lg, kpi = num(r[role["ITEMGROUP"]]), num(r[role["LOCGROUP"]]), num(r[role["KPI"]])
        lb, ub, typ = num(r[role["TARGETLB"]]), num(r[role["TARGETUB"]]), num(r[role["TYPE"]])
        pri = num(r[role["PRIORITY"]])
        if any(math.isnan(x) for x in (ig, lg, kpi, typ, pri)) or int(kpi) not in KPI_NAMES:
            continue
        kpi, typ = int(kpi), int(typ)
        items = None if int(ig) == -1 else set(igroups.get(math.trunc(ig), []))
        locs = None if int(lg) == -1 else set(lgroups.get(math.trunc(lg), []))
        sums = defaultdict(float)
        for row in ild:
            if items is not None and get(row, "item") not in items:
                continue
            if locs is not None and get(row, "location") not in locs:
                continue
            sums["bu"] += get(row, "baseForecast")
            sums["pu"] += get(row, "demand")
            sums["br"] += get(row, "baseRevExVat" if step.use_vat else "baseRevenue")
            sums["pr"] += get(row, "revExVat" if step.use_vat else "revenue")
            sums["bm"] += margin_of(row, step.use_vat, False)
            sums["pm"] += margin_of(row, step.use_vat, True)
        base, reached = {1: (sums["br"], sums["pr"]), 2: (sums["bm"], sums["pm"]),
                         4: (sums["bu"], sums["pu"]),
                         3: (100 * sums["bm"] / sums["br"] if sums["br"] else math.nan,
                             100 * sums["pm"] / sums["pr"] if sums["pr"] else math.nan)}[kpi]
        if lb == -1:  # the base value; such a rule is always of type 1
            lb, typ = base, 1
        elif kpi == 3 and typ != 2 and not math.isnan(lb):
            pass  # margin-percent bounds of type 1 are given in percent, as reached is
        typ_shown = typ
        if typ == 2:  # percentages of the base value
            reached_shown = reached / base * 100 if base else math.nan
        else:
            reached_shown = reached
        violated = False
        source = "from ILDPOUT="
        if next_trv < len(trv):
            t = trv[next_trv]
            if (get(t, "itemGroup"), get(t, "locGroup"), get(t, "KPI"), get(t, "priority")) == (
                    math.trunc(ig), math.trunc(lg), kpi, math.trunc(pri)):
                violated = True
                reached_shown = get(t, "realTarget")
                source = "from TRVOUT="
                next_trv += 1
        label = f"{n}: {KPI_NAMES[kpi]}"
        status = "violated" if violated else "met"
        out.append(f'<tr class="rule {status}"><td>{n}</td><td>{esc(KPI_NAMES[kpi])}</td><td>{esc(ident(ig))}</td>'
                   f"<td>{esc(ident(lg))}</td><td>{'% of base' if typ_shown == 2 else 'value'}</td>"
                   f"{cell(lb)}{cell(ub)}{cell(base)}{cell(reached_shown)}"
                   f'<td class="{status}">{status} ({source})</td></tr>')
        # One scale for the chart: percent of the base value.
        def pct(x: float) -> float:
            if math.isnan(x):
                return math.nan
            return x if typ == 2 else (x / base * 100 if base else math.nan)
        chart_rows.append((label, pct(lb), pct(ub), pct(reached_shown), violated))
    out.append("</table>")
    if not chart_rows:
        return "<h3>Target rules</h3>" + "".join(out)
    fig, ax = plt.subplots(figsize=(7, 0.5 + 0.45 * len(chart_rows)))
    for y, (label, lo, hi, val, bad) in enumerate(chart_rows):
        left = lo if not math.isnan(lo) else min(val, 100) - 20
        right = hi if not math.isnan(hi) else max(val, 100) + 20
        ax.barh(y, right - left, left=left, height=0.5, color=GOOD_COLOUR, alpha=0.18)
        ax.plot([val], [y], marker="D", markersize=8, color=BAD_COLOUR if bad else GOOD_COLOUR)
        for b in (lo, hi):
            if not math.isnan(b):
                ax.plot([b, b], [y - 0.3, y + 0.3], color="black", linewidth=1)
    ax.axvline(100, color=BASE_COLOUR, linestyle=":", linewidth=1)
    ax.set_yticks(range(len(chart_rows)), [c[0] for c in chart_rows])
    ax.invert_yaxis()
    ax.set_xlabel("percent of the base value (band: the allowed range; diamond: reached, red when violated)")
    chart = figure(f"chart-step{step.number}-rules", "Target rules: reached value against the bounds", svg(fig))
    return "<h3>Target rules</h3>" + "".join(out) + chart


def explanation_section(step: Step, explanation: dict[str, Any] | None) -> str:
    if not explanation:
        return ""
    found = [s for s in explanation.get("steps", []) if s.get("step") == step.number]
    if not found:
        return ""
    e = found[0]
    cands = e["candidates"]
    out = [f'<h3>Why this plan</h3><p>Every single candidate of the {esc(e["search"])} search, evaluated '
           f'again and ranked by the objective ({esc(e["objective"] or "none")}); the plan took the rows marked.</p>',
           f'<table id="explanation-step{step.number}"><tr><th>rank</th><th>candidate group</th><th>discount</th>'
           "<th>revenue</th><th>margin</th><th>margin %</th><th>units</th><th>taken</th></tr>"]
    shown = [c for c in cands if c["rank"] <= 25 or c["taken"]]
    for c in shown:
        k = c["kpis"]
        f = lambda x: math.nan if x is None else float(x)  # noqa: E731
        out.append(f'<tr class="{"taken" if c["taken"] else ""}"><td>{c["rank"]}</td><td>{esc(ident(c["candprod"]))}</td>'
                   f'{cell(f(c["discount"]))}{cell(f(k["revenue"]))}{cell(f(k["margin"]))}'
                   f'{cell(f(k["marginPercent"]))}{cell(f(k["units"]))}<td>{"yes" if c["taken"] else ""}</td></tr>')
    out.append("</table>")
    if len(cands) > len(shown):
        out.append(f"<p class=\"note\">{len(cands) - len(shown)} more candidates in kav explain's account.</p>")
    if cands:
        top = cands[:15]
        fig, ax = plt.subplots(figsize=(7, 0.4 + 0.28 * len(top)))
        labels = [f'{ident(c["candprod"])}' + (f' at {c["discount"]:g}' if c["discount"] is not None else "")
                  for c in top]
        values = [c["objective"] if c["objective"] is not None else 0 for c in top]
        ax.barh(range(len(top)), values, color=[PLAN_COLOUR if c["taken"] else BASE_COLOUR for c in top])
        ax.set_yticks(range(len(top)), labels)
        ax.invert_yaxis()
        ax.set_xlabel("objective of the single candidate (blue: taken by the plan)")
        lo = min(values)
        ax.set_xlim(left=lo - (max(values) - lo) * 0.1 if max(values) > lo else None)
        out.append(figure(f"chart-step{step.number}-explanation", "The best single candidates", svg(fig)))
    for v in e.get("violatedRules", []):
        head = (f'{esc(v["kpiName"])} of item group {esc(ident(v["itemGroup"]))} at location group '
                f'{esc(ident(v["locGroup"]))}, {esc(v["violation"])}')
        if v.get("meetsAny") is None:
            out.append(f"<p>{head}: {esc(v.get('note', ''))}.</p>")
            continue
        best = ", ".join(f'{ident(b["candprod"])}' + (f' at {b["discount"]:g}' if b["discount"] is not None else "")
                         + f' ({fmt(b["value"])})' for b in v["best"])
        verdict = "a single candidate meets it" if v["meetsAny"] else "no single candidate meets it"
        out.append(f"<p>{head}: {verdict}. The candidates that move it most: {esc(best)}.</p>")
    if e.get("nothingPromoted"):
        out.append(f'<p class="bad">The plan promotes nothing: {esc(e["nothingPromoted"]["reason"])}.</p>')
    return "".join(out)


def data_sets_section(step: Step) -> str:
    out = [f'<table id="datasets-step{step.number}"><tr><th>option</th><th>data set</th><th>file</th>'
           "<th>observations</th></tr>"]
    for kind, items in (("input", step.info["inputs"]), ("output", step.info["outputs"])):
        for d in items:
            n = len(read_rows(d["path"])) if os.path.isfile(d["path"]) else None
            out.append(f'<tr class="{kind}"><td>{esc(d["option"])}=</td><td>{esc(d["dataSet"])}</td>'
                       f'<td>{esc(d["path"])}</td><td class="num">{"missing" if n is None else n}</td></tr>')
    out.append("</table>")
    return "<h3>Inputs and outputs</h3>" + "".join(out)


def log_section(path: str) -> str:
    if not path:
        return "<h2>Log</h2><p>No log was given (kav report --log FILE).</p>"
    lines = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, start=1):
            line = line.rstrip("\n")
            if line.startswith("ERROR: ") or line.startswith("WARNING: "):
                kind = "error" if line.startswith("ERROR") else "warning"
                lines.append(f'<li class="{kind}">line {n}: {esc(line)}</li>')
    body = "<ul id=\"log\">" + "".join(lines) + "</ul>" if lines else '<p id="log">No warnings and no errors.</p>'
    return f"<h2>Log: warnings and errors</h2><p>{esc(path)}</p>{body}"


STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; max-width: 1200px; }
table { border-collapse: collapse; margin: 0.5em 0 1em; }
th, td { border-bottom: 1px solid #ddd; padding: 3px 8px; text-align: left; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.violated td, td.violated, li.error, .bad { color: #c0392b; font-weight: bold; }
li.warning { color: #8a6d00; }
tr.taken td, tr.promoted td { background: #eaf2fb; }
figure.chart { margin: 0.5em 0 1.5em; } figure.chart svg { max-width: 100%; height: auto; }
.note { color: #666; font-size: 0.9em; }
"""


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print("usage: kav_report.py MANIFEST.json OUT.html", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    explanation = None
    if manifest.get("explanation"):
        try:
            with open(manifest["explanation"], encoding="utf-8") as f:
                explanation = json.load(f)
        except (OSError, ValueError) as e:
            print(f"kav report: {manifest['explanation']}: not an explanation of kav explain ({e}).",
                  file=sys.stderr)
            return 2
        if not isinstance(explanation, dict) or not isinstance(explanation.get("steps"), list):
            print(f"kav report: {manifest['explanation']}: not an explanation of kav explain.",
                  file=sys.stderr)
            return 2
    body = [f"<h1>KAV run of {esc(manifest['program'])}</h1>"]
    for info in manifest["steps"]:
        step = Step(info)
        s = step.settings
        body.append(f'<section class="step" id="step{step.number}"><h2>Step {step.number} (line {info["line"]})</h2>'
                    f'<p>OPT_TYPE {esc(s.get("OPT_TYPE", "none"))}, OBJECTIVE {esc(s.get("OBJECTIVE", "none"))}, '
                    f'SPOTSNUMBER {esc(s.get("SPOTSNUMBER", "1"))}, VEHICLETYPE {esc(s.get("VEHICLETYPE", "SUPPORTONLY"))}</p>')
        body.append(data_sets_section(step))
        body.append(kpi_section(step))
        body.append(promoted_section(step))
        body.append(rules_section(step))
        body.append(explanation_section(step, explanation))
        body.append("</section>")
    body.append(log_section(manifest.get("log", "")))
    page = ("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>KAV report: {esc(manifest['program'])}</title><style>{STYLE}</style></head><body>"
            + "".join(body) + "</body></html>\n")
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

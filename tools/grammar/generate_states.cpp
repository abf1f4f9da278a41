// Derives the parser's state tables (tables 4 to 6 of the grammar block)
// from the module's productions and writes them as a C++ source file.
//
//   kav_grammar_gen OUTPUT.cpp
//
// The parser is a predictive (LL(1)) parser: for a nonterminal on top of its
// stack and a look-ahead token, table 5 gives the production to expand.
// Semantic actions count as empty symbols. The generator checks the tables
// it reads (symbols in range, every nonterminal defined and reachable, the
// keyword numbering) and stops with a message when the grammar is not LL(1),
// so a grammar change that the parser cannot follow fails the build.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/grammar_tables.h"

namespace {

struct Production {
    int lhs = 0;              // nonterminal index
    std::vector<int> symbols; // first symbol first; actions dropped
};

struct Grammar {
    int terminals = 0;    // token numbers 1 .. terminals
    int nonterminals = 0; // symbols terminals + 1 ..
    int firstNonterminal = 0;
    std::vector<Production> productions;
};

[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "kav_grammar_gen: %s\n", message.c_str());
    std::exit(1);
}

std::string nonterminalName(const grammarSource &src, int n) {
    return "nonterminal " + std::to_string(n) + " (" + src.nonterminalNames[n] + ")";
}

std::string tokenName(const grammarSource &src, int t) {
    int at = src.keywordStart[t - 1];
    int len = src.keywordText[at];
    return std::string(reinterpret_cast<const char *>(src.keywordText + at + 1),
                       static_cast<size_t>(len));
}

Grammar readGrammar(const grammarSource &src) {
    Grammar g;
    g.terminals = src.keywords;
    g.nonterminals = src.nonterminals;
    g.firstNonterminal = GRAMMAR_FIRST_NONTERMINAL;
    if (g.firstNonterminal != g.terminals + 1)
        fail("the first nonterminal must follow the last token");
    for (int i = 0; i < src.keywords; ++i) {
        if (src.keywordToken[i] != i + 1) fail("keyword " + std::to_string(i) + " is not token i + 1");
        int at = src.keywordStart[i];
        if (at < 0 || at >= src.keywordBytes || at + 1 + src.keywordText[at] > src.keywordBytes)
            fail("keyword " + std::to_string(i) + " lies outside table 9");
    }
    for (int p = 0; p < src.productions; ++p) {
        Production prod;
        prod.lhs = src.lhs[p] - g.firstNonterminal;
        if (prod.lhs < 0 || prod.lhs >= g.nonterminals)
            fail("production " + std::to_string(p) + " has no nonterminal on its left");
        int start = src.rhsStart[p];
        if (start < 0 || start >= src.rhsWords) fail("production start outside table 1");
        int len = src.rhs[start];
        if (len < 0 || start + 1 + len > src.rhsWords)
            fail("production " + std::to_string(p) + " runs past table 1");
        for (int i = len; i >= 1; --i) { // stored last symbol first
            int s = src.rhs[start + i];
            if (s < 0) {
                int k = -s - 1;
                if (k >= src.actions) fail("production " + std::to_string(p) + " names action " +
                                           std::to_string(k) + ", which does not exist");
                int rec = src.actionStart[k];
                if (rec >= 0 && (rec >= src.actionWords || rec + 1 + src.actionRecords[rec] > src.actionWords))
                    fail("action record " + std::to_string(k) + " runs past table 8");
                continue;
            }
            if (s < 1 || s >= g.firstNonterminal + g.nonterminals)
                fail("production " + std::to_string(p) + " holds symbol " + std::to_string(s) +
                     ", which is out of range");
            prod.symbols.push_back(s);
        }
        g.productions.push_back(prod);
    }
    if (g.productions.empty() || g.productions[0].lhs != 0)
        fail("the first production must define the start symbol");
    // every nonterminal has a production and is reachable from the start
    std::vector<bool> defined(g.nonterminals), reached(g.nonterminals);
    for (const Production &p : g.productions) defined[p.lhs] = true;
    reached[0] = true;
    for (bool changed = true; changed;) {
        changed = false;
        for (const Production &p : g.productions) {
            if (!reached[p.lhs]) continue;
            for (int s : p.symbols)
                if (s >= g.firstNonterminal && !reached[s - g.firstNonterminal])
                    reached[s - g.firstNonterminal] = changed = true;
        }
    }
    for (int n = 0; n < g.nonterminals; ++n) {
        if (!defined[n]) fail(nonterminalName(src, n) + " has no production");
        if (!reached[n]) fail(nonterminalName(src, n) + " cannot be reached from the start symbol");
    }
    return g;
}

struct Sets {
    std::vector<bool> nullable;
    std::vector<std::set<int>> first, follow;
};

Sets computeSets(const Grammar &g) {
    Sets s;
    s.nullable.assign(g.nonterminals, false);
    s.first.assign(g.nonterminals, {});
    s.follow.assign(g.nonterminals, {});
    auto isNt = [&](int sym) { return sym >= g.firstNonterminal; };
    for (bool changed = true; changed;) {
        changed = false;
        for (const Production &p : g.productions) {
            bool allNullable = true;
            for (int sym : p.symbols) {
                if (!isNt(sym)) {
                    changed |= s.first[p.lhs].insert(sym).second;
                    allNullable = false;
                    break;
                }
                int n = sym - g.firstNonterminal;
                for (int t : s.first[n]) changed |= s.first[p.lhs].insert(t).second;
                if (!s.nullable[n]) {
                    allNullable = false;
                    break;
                }
            }
            if (allNullable && !s.nullable[p.lhs]) s.nullable[p.lhs] = changed = true;
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (const Production &p : g.productions) {
            for (size_t i = 0; i < p.symbols.size(); ++i) {
                if (!isNt(p.symbols[i])) continue;
                int n = p.symbols[i] - g.firstNonterminal;
                bool restNullable = true;
                for (size_t j = i + 1; j < p.symbols.size(); ++j) {
                    int sym = p.symbols[j];
                    if (!isNt(sym)) {
                        changed |= s.follow[n].insert(sym).second;
                        restNullable = false;
                        break;
                    }
                    int m = sym - g.firstNonterminal;
                    for (int t : s.first[m]) changed |= s.follow[n].insert(t).second;
                    if (!s.nullable[m]) {
                        restNullable = false;
                        break;
                    }
                }
                if (restNullable)
                    for (int t : s.follow[p.lhs]) changed |= s.follow[n].insert(t).second;
            }
        }
    }
    return s;
}

// The look-ahead tokens that select production p.
std::set<int> predictSet(const Grammar &g, const Sets &s, const Production &p) {
    std::set<int> out;
    for (int sym : p.symbols) {
        if (sym < g.firstNonterminal) {
            out.insert(sym);
            return out;
        }
        int n = sym - g.firstNonterminal;
        out.insert(s.first[n].begin(), s.first[n].end());
        if (!s.nullable[n]) return out;
    }
    out.insert(s.follow[p.lhs].begin(), s.follow[p.lhs].end());
    return out;
}

void writeArray(std::ostream &out, const char *name, const std::vector<int> &values) {
    out << "const int16_t " << name << "[" << values.size() << "] = {";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i % 12 == 0) out << "\n   ";
        out << ' ' << values[i] << ',';
    }
    out << "\n};\n\n";
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) fail("usage: kav_grammar_gen OUTPUT.cpp");
    const grammarSource &src = grammarTables;
    Grammar g = readGrammar(src);
    Sets sets = computeSets(g);

    // row n of the predict table: token -> production
    std::vector<std::vector<int>> row(g.nonterminals, std::vector<int>(g.terminals + 1, -1));
    for (size_t p = 0; p < g.productions.size(); ++p) {
        const Production &prod = g.productions[p];
        for (int t : predictSet(g, sets, prod)) {
            int &cell = row[prod.lhs][t];
            if (cell >= 0)
                fail("the grammar is not LL(1): " + nonterminalName(src, prod.lhs) + " on token " +
                     tokenName(src, t) + " could expand production " + std::to_string(cell) +
                     " or " + std::to_string(p));
            cell = static_cast<int>(p);
        }
    }

    std::vector<int> starts, pairs;
    for (int n = 0; n < g.nonterminals; ++n) {
        starts.push_back(static_cast<int>(pairs.size() / 2));
        for (int t = 1; t <= g.terminals; ++t) {
            if (row[n][t] < 0) continue;
            pairs.push_back(t);
            pairs.push_back(row[n][t]);
        }
    }
    starts.push_back(static_cast<int>(pairs.size() / 2));
    if (pairs.size() / 2 > 32767) fail("table 5 is too large for 16-bit indexes");

    std::vector<int> dims(KAV_GDIM_COUNT, 0);
    dims[KAV_GDIM_PRODUCTIONS] = src.productions;
    dims[KAV_GDIM_NONTERMINALS] = src.nonterminals;
    dims[KAV_GDIM_TERMINALS] = src.keywords;
    dims[KAV_GDIM_ACTIONS] = src.actions;
    dims[KAV_GDIM_PREDICTIONS] = static_cast<int>(pairs.size() / 2);
    dims[KAV_GDIM_RHS_WORDS] = src.rhsWords;
    dims[KAV_GDIM_ACTION_WORDS] = src.actionWords;
    dims[KAV_GDIM_KEYWORD_BYTES] = src.keywordBytes;
    dims[KAV_GDIM_SEQUENCES] = src.sequenceCount;
    dims[KAV_GDIM_SEQUENCE_WORDS] = src.sequenceWords;

    std::ostringstream out;
    out << "// Generated by tools/grammar/generate_states.cpp from the productions in\n"
           "// module/frame/grammar_tables.cpp. Do not edit.\n"
           "#include \"frame/grammar_tables.h\"\n\n"
           "// Table 4: start of each nonterminal's row in table 5, then the end.\n";
    writeArray(out, "grammarPredictStart", starts);
    out << "// Table 5: (look-ahead token, production) pairs, row by row.\n";
    writeArray(out, "grammarPredict", pairs);
    out << "// Table 6: sizes of the grammar's tables.\n";
    writeArray(out, "grammarDimensions", dims);

    std::string text = out.str();
    std::string path = argv[1];
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f.flush()) fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot rename " + tmp + " to " + path);
    return 0;
}

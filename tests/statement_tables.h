// The statements of the procedure as the language defines them: every
// option of the PROC statement with its slot and kind, every role statement
// with its data set slot and its options' slots and declared kinds. The
// grammar-table tests and the parser tests both check against these.
#pragma once

#include <vector>

// One option of the PROC statement and the slot its value goes to. In kProcOptions the slots run
// from 1 to 33 with no gap and no repeat, so a new entry must not reuse a number from there or
// from the role options below, which lie between 44 and 141.
struct ProcOption {
    const char *keyword;
    int slot;
    // The letter 'n' means integer here but numeric in RoleOption, so code that handles both
    // tables must not share one reading of kind.
    char kind; // 'i' input, 'o' output, 'n' integer
};

const ProcOption kProcOptions[] = {
    {"CONFIG", 1, 'i'},       {"ITEMS", 2, 'i'},         {"LOCATIONS", 3, 'i'},
    {"ATTRIBUTES", 4, 'i'},   {"CROSSELAST", 5, 'i'},    {"MODELGROUPS", 6, 'i'},
    {"ITEMGROUPS", 7, 'i'},   {"LOCGROUPS", 8, 'i'},     {"ILINFO", 9, 'i'},
    {"ILTINFO", 10, 'i'},     {"OWNELAST", 11, 'i'},     {"CANDPRODS", 12, 'i'},
    {"SPTLEVELS", 13, 'i'},   {"TARGETRULE", 14, 'i'},   {"DECOUT", 15, 'o'},
    {"TRVOUT", 16, 'o'},      {"VEHCATEGORY", 17, 'i'},  {"MISCRULE", 18, 'i'},
    {"SHAREMODEL", 19, 'i'},  {"TSHARE", 20, 'i'},       {"PLANPRICE", 21, 'i'},
    {"KPIOUT", 22, 'o'},      {"ILDPOUT", 23, 'o'},      {"MSGOUT", 24, 'o'},
    {"DEBUG$", 25, 'n'},      {"DOUBLECHECK$", 26, 'n'}, {"CPPOINTS", 27, 'i'},
    {"INITASSIGNS", 28, 'i'}, {"SUPPORTMAP", 29, 'i'},   {"COSTRED", 30, 'i'},
    {"TIERVENDDEAL", 31, 'i'}, {"SOLOUT", 32, 'o'},      {"TGTOUT", 33, 'o'},
};

// One option of a role statement. A keyword is unique just within its statement: ITEM is slot 60
// under ATTRIBUTE and 64 under CROSS, and VAL is character under PARAM but numeric under OWN. Look
// an option up through its statement, not by keyword alone.
struct RoleOption {
    const char *keyword;
    // Slots are unique across all the role statements, but they need not follow the order of the
    // options: INVENTORY is 57 and VAT is 44 in the middle of the IL statement's run from 79 to
    // 84.
    int slot;
    char kind; // 'n' numeric, 'c' character
};

struct RoleStatement {
    const char *keyword;
    // The slot of the PROC option that names the data set whose variables this statement assigns.
    // ITEM has 2, the slot of ITEMS=.
    int datasetSlot;
    std::vector<RoleOption> options;
};

// There is one entry for each 'i' option of kProcOptions, matched by slot, and none for the
// outputs or integers. Match by slot rather than by name, since the keywords can differ: slot 13
// is SPTLEVELS in the PROC statement and SUPPORT here.
const std::vector<RoleStatement> kRoleStatements = {
    {"PARAM", 1, {{"ID", 51, 'c'}, {"VAL", 52, 'c'}}},
    {"ITEM", 2, {{"ID", 53, 'n'}, {"ISORIG", 54, 'n'}, {"UVOLUME", 55, 'n'}}},
    {"LOC", 3, {{"ID", 56, 'n'}}},
    {"ATTRIBUTE", 4, {{"ATTR", 58, 'c'}, {"VALUE", 59, 'c'}, {"ITEM", 60, 'n'}}},
    {"CROSS", 5,
     {{"PARENTITEM", 61, 'n'}, {"LOC", 62, 'n'}, {"ATTR", 63, 'c'}, {"ITEM", 64, 'n'},
      {"MODEL", 65, 'n'}, {"ELAST", 66, 'n'}, {"SPTLEVEL", 67, 'c'}}},
    {"MODELGROUP", 6,
     {{"ITEM", 68, 'n'}, {"LOC", 69, 'n'}, {"PARENTITEM", 70, 'n'}, {"MISC_INDEX", 141, 'n'},
      {"SALESAVG", 71, 'n'}}},
    {"ITEMGROUP", 7, {{"GROUP", 72, 'n'}, {"ITEM", 73, 'n'}}},
    {"LOCGROUP", 8, {{"GROUP", 77, 'n'}, {"LOC", 78, 'n'}}},
    {"IL", 9,
     {{"ITEM", 79, 'n'}, {"LOC", 80, 'n'}, {"CURPRICE", 81, 'n'}, {"REFPRICE", 82, 'n'},
      {"COST", 83, 'n'}, {"INVENTORY", 57, 'n'}, {"VAT", 44, 'n'}, {"BASEFCST", 84, 'n'}}},
    {"ILT", 10,
     {{"ITEM", 85, 'n'}, {"LOC", 86, 'n'}, {"TIME", 87, 'n'}, {"BASEFCST", 88, 'n'},
      {"DISCOUNT", 89, 'n'}}},
    {"OWN", 11,
     {{"ITEM", 90, 'n'}, {"LOC", 92, 'n'}, {"MODEL", 93, 'n'}, {"SPTLEVEL", 95, 'c'},
      {"VAL", 94, 'n'}}},
    {"CANDPROD", 12, {{"GROUP", 74, 'n'}, {"ITEM", 75, 'n'}}},
    {"SUPPORT", 13, {{"NAME", 76, 'c'}}},
    {"TARGET", 14,
     {{"ITEMGROUP", 96, 'n'}, {"LOCGROUP", 97, 'n'}, {"KPI", 98, 'n'}, {"TARGETLB", 99, 'n'},
      {"TARGETUB", 100, 'n'}, {"TYPE", 101, 'n'}, {"PRIORITY", 102, 'n'}}},
    {"VEHCAT", 17,
     {{"CATSK", 103, 'n'}, {"VGFLAG", 104, 'n'}, {"WEEKS", 112, 'c'}, {"LOCGP", 113, 'n'}}},
    {"MISCRULE", 18, {{"CANDPROD", 106, 'n'}, {"BND", 107, 'n'}, {"TYPE", 108, 'n'}}},
    {"SHAREMODEL", 19,
     {{"PARENTITEM", 118, 'n'}, {"LOC", 119, 'n'}, {"MODEL", 122, 'n'}, {"MISC_FLG", 140, 'n'},
      {"ELAST", 121, 'n'}, {"SPTLEVEL", 137, 'c'}}},
    {"TSHARE", 20,
     {{"PARENTITEM", 126, 'n'}, {"LOC", 127, 'n'}, {"TIME", 129, 'n'}, {"BASE", 128, 'n'}}},
    {"PLANPRICE", 21, {{"ITEM", 123, 'n'}, {"LOC", 124, 'n'}, {"PRICE", 125, 'n'}}},
    {"CPPOINT", 27,
     {{"GROUP", 130, 'n'}, {"PRVALTYPE", 138, 'n'}, {"ASSOCCP", 139, 'n'}, {"POINTS", 131, 'c'}}},
    {"INITASSIGN", 28,
     {{"ITEM", 132, 'n'}, {"LOC", 133, 'n'}, {"TIME", 134, 'n'}, {"CATSK", 135, 'n'}}},
    {"SPTMAP", 29, {{"CATSK", 109, 'n'}, {"MAPNUM", 110, 'n'}, {"SUPPORT", 111, 'c'}}},
    {"COSTRED", 30,
     {{"ITEMGROUP", 45, 'n'}, {"LOCGROUP", 46, 'n'}, {"STPERIOD", 47, 'n'}, {"ENDPERIOD", 48, 'n'},
      {"COSTTYPE", 49, 'n'}, {"COSTVAL", 50, 'n'}}},
    {"TIERVENDDEAL", 31, {{"TIERBD", 114, 'n'}, {"VALUE", 115, 'n'}, {"TYPE", 116, 'n'}}},
};

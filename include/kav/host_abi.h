/*
 * The one binary interface between the KAV module (liboxlkav.so) and its host.
 *
 * Plain C types only. The module reaches the world exclusively through the
 * service vector handed to mcn_main; the host reaches the module through the
 * image-information record that mcn_main returns. Every size and offset that
 * either side relies on is checked below.
 */
#ifndef KAV_HOST_ABI_H
#define KAV_HOST_ABI_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Opaque handles                                                            */
/* ------------------------------------------------------------------------- */

typedef struct kavPool kavPool;           /* a host memory pool / allocator   */
typedef struct kavReader kavReader;       /* an input reader (bound buffers)  */
typedef struct kavOutput kavOutput;       /* an output being defined/written  */
typedef struct kavMacroTable kavMacroTable;
typedef struct kavProgram kavProgram;     /* the current program of the host */

/* hostAlloc flag values */
enum {
    KAV_ALLOC_PLAIN = 8192,        /* plain block of a run pool            */
    KAV_ALLOC_ZERO = 8194,         /* zero-filled block of a run pool      */
    KAV_ALLOC_STARTUP = 8196,      /* host-owned start-up record           */
    KAV_ALLOC_STARTUP_ZERO = 12294 /* host-owned start-up record, zeroed   */
};

/* ------------------------------------------------------------------------- */
/* Data set records                                                          */
/* ------------------------------------------------------------------------- */

/*
 * A data set handle points at this record. Its first part is public: the
 * module steps through observations and commits written ones by calling the
 * routines held in the record itself, and looks at the pending flag. The rest
 * belongs to the host.
 */
typedef struct kavDataSet kavDataSet;
struct kavDataSet {
    uint32_t magic;       /* KAV_DATASET_MAGIC while the record is alive   */
    int32_t pending;      /* non-zero: an I/O condition is pending         */
    int64_t obsCounted;   /* observations counted by the read loop         */
    /* Advance to the next observation: 0 when there is one, KAV_DS_END at
     * the end of the data, any other value for an I/O condition. */
    int (*nextObservation)(kavDataSet *ds);
    /* Commit the observation just written: 0 or an I/O status. */
    int (*commitObservation)(kavDataSet *ds);
    void *hostPrivate;
};

#define KAV_DATASET_MAGIC 0x4B415644u /* "KAVD" */
#define KAV_DS_END (-1)

/* The read or write cursor: refers to its data set until dsIoError ends it. */
typedef struct kavCursor {
    kavDataSet *ds;
    int32_t status;
    int32_t reserved;
} kavCursor;

/* Variable descriptor filled by dsVarInfo and passed to dsDefine. */
#define KAV_NAME_WIDTH 64
#define KAV_LABEL_WIDTH 256
typedef struct kavVarDesc {
    int32_t type;                  /* 1 numeric, 2 character              */
    int32_t nameWidth;             /* width of the name field (bytes)     */
    char name[KAV_NAME_WIDTH];     /* blank-padded name field             */
    int32_t length;                /* value length: 8 numeric, W char     */
    int32_t labelLength;           /* output only                         */
    char label[KAV_LABEL_WIDTH];   /* output only, not NUL-terminated     */
} kavVarDesc;

enum { KAV_VAR_NUMERIC = 1, KAV_VAR_CHARACTER = 2 };
enum { KAV_IO_INPUT = 1, KAV_IO_OUTPUT = 4 };

/* ------------------------------------------------------------------------- */
/* The service vector                                                        */
/* ------------------------------------------------------------------------- */

typedef struct kavMemoryServices {
    /* hostAlloc (allocator, size, flags): a block or NULL. */
    void *(*hostAlloc)(kavPool *allocator, size_t size, int flags);
    /* hostFree (allocator, block, -1, 4). */
    void (*hostFree)(kavPool *allocator, void *block, int a, int b);
    /* hostPoolCreate (pool out, 0, 1024, 6, 1): 0 on success. */
    int (*hostPoolCreate)(kavPool **pool, int a, int b, int c, int d);
    /* hostPoolDelete (pool): frees the pool with all its blocks. */
    void (*hostPoolDelete)(kavPool *pool);
    /* hostMemNotice (NULL): precedes some out-of-memory messages. */
    void (*hostMemNotice)(void *unused);
    /* The host's own allocator for start-up records (flags 8196, 12294). */
    kavPool *hostHeap;
} kavMemoryServices;

typedef struct kavLogServices {
    /* printf-like; "%1z" at the start marks an error, "%2z" a warning. */
    void (*hostLog)(const char *format, ...);
    void (*hostLogV)(const char *format, va_list args);
} kavLogServices;

typedef struct kavControlServices {
    /* hostEndProc (code, 0): ends the procedure, does not return. */
    void (*hostEndProc)(int code, int zero);
    /* hostSysError (a, b): reports a system error of the host's. */
    void (*hostSysError)(int a, int b);
    /* The host's numeric missing value (a NaN bit pattern). */
    double missingValue;
} kavControlServices;

typedef struct kavMacroServices {
    kavMacroTable *(*hostMacroTable)(kavProgram *program);
    int (*hostSetMacro)(kavMacroTable *table, const char *name, int nameLength,
                        const char *value, int valueLength, int a, int b);
} kavMacroServices;

typedef struct kavOptionServices {
    /* hostGetOption ("DEBUG", length out): the option text or NULL. */
    const char *(*hostGetOption)(const char *name, int *length);
    /* hostUpcase (text, length, out, table): may be NULL, then the table
     * below serves character by character. */
    void (*hostUpcase)(const char *text, int length, char *out,
                       const unsigned char *table);
    const unsigned char *upcaseTable; /* 256 entries */
} kavOptionServices;

typedef struct kavParserServices {
    /* Fills the host fields of a freshly allocated parse-state record. */
    int (*hostParseSetup)(void *parseState);
    /* hostBindCallback (routine, out, program handle, host context). */
    int (*hostBindCallback)(void *routine, void **out, kavProgram *program,
                            void *hostContext);
    /* The two parser routines the grammar block's callback fields are bound
     * from, and the routine the third field is filled with. */
    void *parserRoutine1;
    void *parserRoutine2;
    void *parserRoutine3;
    /* hostParse (grammar block, parse-state record, trace mode, 0, 0, 0). */
    int (*hostParse)(void *grammarBlock, void *parseState, int traceMode,
                     int a, int b, int c);
    /* The current program of the host. */
    kavProgram *(*hostCurrentProgram)(void);
} kavParserServices;

typedef struct kavInputServices {
    int (*dsOpen)(kavDataSet *ds, int *varCount);
    int (*dsCheck)(kavDataSet *ds);
    /* dsInfo (ds, 2, count out): number of observations. */
    int (*dsInfo)(kavDataSet *ds, int what, int64_t *count);
    int (*dsVarInfo)(kavDataSet *ds, int varNum, kavVarDesc *desc);
    int (*dsReaderCreate)(kavDataSet *ds, int varCount, kavReader **reader);
    /* dsBind (reader, var, 0, buffer, width, mode, 0, 0). */
    int (*dsBind)(kavReader *reader, int varNum, int a, void *buffer,
                  int width, int mode, int b, int c);
    int (*dsBindDone)(kavReader *reader);
    int (*dsFetch)(kavReader *reader, int a);
    void (*dsReaderFree)(kavReader *reader);
    void (*dsClose)(kavDataSet *ds, int a);
} kavInputServices;

typedef struct kavOutputServices {
    int (*dsCreate)(kavDataSet *ds, int varCount, int a, kavOutput **out);
    void (*dsVarInit)(kavVarDesc *desc);
    int (*dsDefine)(kavOutput *out, const kavVarDesc *desc, int a,
                    double *valueBuffer, int width, int b, int c);
    int (*dsOpenOut)(kavOutput *out);
    int (*dsWrite)(kavOutput *out, int a);
    int (*dsCloseOut)(kavOutput *out);
} kavOutputServices;

typedef struct kavIoServices {
    /* dsIoError (cursor, status, 1 input / 4 output): handles an I/O
     * condition; for input a non-zero result ends the read loop. Clears
     * cursor->ds when the cursor no longer refers to the data set. */
    int (*dsIoError)(kavCursor *cursor, int status, int mode);
} kavIoServices;

/*
 * Optional: progress of long work, for the host to show. A host that has it
 * counts the group in the vector's size (KAV_HAS_PROGRESS below); a module
 * uses it only then, so a host built without it still runs the module.
 * Reporting progress changes nothing the module computes, logs or returns.
 */
typedef struct kavProgressServices {
    /* An input data set being read: observations read so far and its number
     * of observations (dsInfo). Called at most every few thousand
     * observations and once at the end of the read loop. */
    void (*progressRead)(kavDataSet *ds, int64_t read, int64_t total);
    /* The search or an evaluation run: candidates evaluated so far (0 just
     * before the first) and the number it expects to evaluate in all. */
    void (*progressSearch)(int64_t done, int64_t total);
} kavProgressServices;

typedef struct kavServices {
    uint32_t size;    /* sizeof(kavServices) as the host built it */
    uint32_t version; /* KAV_SERVICES_VERSION */
    kavMemoryServices memory;
    kavLogServices log;
    kavControlServices control;
    kavMacroServices macro;
    kavOptionServices option;
    kavParserServices parser;
    kavInputServices input;
    kavOutputServices output;
    kavIoServices io;
    /* Optional groups follow; each is present only when size covers it. */
    kavProgressServices progress;
} kavServices;

#define KAV_SERVICES_VERSION 1u

/* The size of a vector that ends before the optional groups, and whether a
 * vector holds the progress group. */
#define KAV_SERVICES_BASE_SIZE (offsetof(kavServices, progress))
#define KAV_HAS_PROGRESS(vector)                                              \
    ((vector)->size >= offsetof(kavServices, progress) + sizeof(kavProgressServices))

/* ------------------------------------------------------------------------- */
/* Image-information record and procedure entry                              */
/* ------------------------------------------------------------------------- */

#define KAV_IMAGE_MAGIC 0xB0BDEBEDu
#define KAV_IMAGE_VERSION 8u
#define KAV_IMAGE_MARKER "OXL_Image_Information="

typedef void (*kavRunProcedure)(void);

#pragma pack(push, 1)
typedef struct kavProcEntry {
    uint16_t zero;           /* 0                                  */
    uint16_t allOnes;        /* 0xFFFF                             */
    uint32_t size1;          /* 1024                               */
    uint32_t size2;          /* 1024                               */
    char moduleName[8];      /* "oxlkav" padded with blanks        */
    uint32_t zero2;          /* 0                                  */
    kavRunProcedure run;     /* runProcedure                       */
    uint32_t three;          /* 3                                  */
    uint32_t hostNumber1;    /* host-defined                       */
    uint32_t hostNumber2;    /* host-defined                       */
    uint32_t fifteen;        /* 15                                 */
} kavProcEntry;

typedef struct kavImageInfo {
    char marker[24];                 /* "OXL_Image_Information=" + NULs */
    uint32_t magic;                  /* 0xB0BDEBED                      */
    uint32_t recordVersion;          /* 8                               */
    char hostRelease[6];
    char buildId[20];
    char buildDate[30];
    const kavProcEntry *const *procList; /* ended by NULL               */
    const char *noticeText;
    char imageLevel[8];              /* "001"                           */
} kavImageInfo;
#pragma pack(pop)

/* The one exported function of the module. */
typedef const kavImageInfo *(*kavMcnMain)(const kavServices *vector,
                                          void *hostContext);
#define KAV_ENTRY_NAME "mcn_main"

/* ------------------------------------------------------------------------- */
/* Parsed statements                                                         */
/* ------------------------------------------------------------------------- */

#define KAV_SLOT_SIZE 24
#define KAV_MAX_SLOT 141
#define KAV_SLOT_COUNT (KAV_MAX_SLOT + 1)

/* One 24-byte slot of stmtResults; which member applies depends on the
 * slot's kind. */
typedef union kavSlot {
    struct {
        uint8_t unused[8];
        kavDataSet *handle; /* NULL when the option was not given */
        uint8_t unused2[8];
    } dataset;
    struct {
        uint8_t count;      /* number of variables given, 0 = not given */
        uint8_t unused[15];
        int32_t *varNums;   /* list of 32-bit variable numbers (1-based) */
    } role;
    struct {
        uint8_t given;      /* non-zero when given */
        uint8_t unused[7];
        double value;
        uint8_t unused2[8];
    } integer;
    uint8_t bytes[KAV_SLOT_SIZE];
} kavSlot;

/* Parse-state record: 320 bytes in the host's layout. */
#define KAV_PARSE_STATE_SIZE 320
#define KAV_PARSE_STATUS_OFFSET 24
#define KAV_PARSE_SYN_OFFSET 312
#define KAV_PARSE_SEM_OFFSET 313
/* The host's parse result: its field at byte 80 points to the slot array. */
#define KAV_PARSE_RESULT_SLOTS_OFFSET 80

/* Grammar control block. */
#define KAV_GRAMMAR_BLOCK_SIZE 328
#define KAV_GRAMMAR_TABLES_OFFSET 8
#define KAV_GRAMMAR_TABLE_COUNT 15
#define KAV_GRAMMAR_CALLBACK1_OFFSET 136
#define KAV_GRAMMAR_CALLBACK2_OFFSET 144
#define KAV_GRAMMAR_CALLBACK3_OFFSET 248

/* Fixed contents of the control block: 16-bit numbers at bytes 0, 2, 4, 6
 * (1, the first nonterminal symbol, the number of keywords, 565) and 128,
 * 130, 132 (127, 63, 196); byte 192 holds the number of the lexer's token
 * classes. */
#define KAV_GRAMMAR_FORMAT_OFFSET 0
#define KAV_GRAMMAR_FIRST_NONTERMINAL_OFFSET 2
#define KAV_GRAMMAR_KEYWORD_COUNT_OFFSET 4
#define KAV_GRAMMAR_MARK_OFFSET 6
#define KAV_GRAMMAR_HOST_VALUES_OFFSET 128
#define KAV_GRAMMAR_TOKEN_CLASSES_OFFSET 192
#define KAV_GRAMMAR_FORMAT 1
#define KAV_GRAMMAR_MARK 565

/* The fifteen table pointers at bytes 8 to 127, in this order. Symbols and
 * indexes are 16-bit signed unless said otherwise. */
enum {
    KAV_GT_RHS = 0,        /* 1: per production a length, then its symbols
                              last first; -(k+1) is semantic action k      */
    KAV_GT_RHS_START,      /* 2: start of each production in table 1       */
    KAV_GT_LHS,            /* 3: left-hand symbol of each production       */
    KAV_GT_PREDICT_START,  /* 4: per nonterminal the start of its row in
                              table 5, then the end of the last row        */
    KAV_GT_PREDICT,        /* 5: rows of (token, production) pairs: the
                              production to expand on that look-ahead      */
    KAV_GT_DIMENSIONS,     /* 6: KAV_GDIM_COUNT sizes (below)              */
    KAV_GT_ACTION_START,   /* 7: start of each action's record in table 8,
                              -1 = none                                    */
    KAV_GT_ACTIONS,        /* 8: records: a count, then that many values    */
    KAV_GT_KEYWORD_TEXT,   /* 9: bytes: a length, then the characters       */
    KAV_GT_KEYWORD_START,  /* 10: start of each keyword in table 9          */
    KAV_GT_KEYWORD_TOKEN,  /* 11: token number of each keyword              */
    KAV_GT_CHAR_CLASS,     /* 12: 256 bytes, the KAV_CC_* class of a byte   */
    KAV_GT_CHAR_TOKEN,     /* 13: 256 16-bit token numbers of the
                              one-character tokens, 0 for other bytes      */
    KAV_GT_SEQUENCES,      /* 14: token sequences: a count, then tokens     */
    KAV_GT_SEQUENCE_START  /* 15: start of each sequence in table 14        */
};

/* Table 6: the sizes the other tables are checked against. */
enum {
    KAV_GDIM_PRODUCTIONS = 0,
    KAV_GDIM_NONTERMINALS,
    KAV_GDIM_TERMINALS,
    KAV_GDIM_ACTIONS,
    KAV_GDIM_PREDICTIONS,    /* pairs in table 5                          */
    KAV_GDIM_RHS_WORDS,      /* 16-bit words in table 1                   */
    KAV_GDIM_ACTION_WORDS,   /* 16-bit words in table 8                   */
    KAV_GDIM_KEYWORD_BYTES,  /* bytes in table 9                          */
    KAV_GDIM_SEQUENCES,      /* entries in table 15                       */
    KAV_GDIM_SEQUENCE_WORDS, /* 16-bit words in table 14                  */
    KAV_GDIM_COUNT
};

/* Table 14 order: one sequence per role statement (KEYWORD / OPTION =), one
 * per role statement's first option (OPTION =), the procedure statement's
 * first option (CONFIG =), and last the procedure name alone. */

/* Character classes of table 12. */
enum {
    KAV_CC_OTHER = 0,   /* not valid outside quoted strings and comments  */
    KAV_CC_BLANK = 1,
    KAV_CC_NEWLINE = 2,
    KAV_CC_LETTER = 3,  /* starts and continues a name (A-Z, a-z, _)      */
    KAV_CC_DIGIT = 4,
    KAV_CC_QUOTE = 5,   /* ' and "                                        */
    KAV_CC_SINGLE = 6,  /* a one-character token: table 13 gives it       */
    KAV_CC_PERIOD = 7,
    KAV_CC_DOLLAR = 8,  /* may end a name (DEBUG$)                        */
    KAV_CC_STAR = 9,    /* starts a comment statement                     */
    KAV_CC_SIGN = 10,   /* + and -, before a number                       */
    KAV_CC_SLASH = 11   /* "/" : a token, or with "*" a comment           */
};

/* Token numbers of the lexer's token classes (tokens 1 to 19). */
enum {
    KAV_TOK_ENDJB = 1, KAV_TOK_NAMEX = 2, KAV_TOK_QS = 3, KAV_TOK_INT = 4,
    KAV_TOK_NBR = 5, KAV_TOK_COMPOUND = 6, KAV_TOK_FMT = 7, KAV_TOK_DATE = 8,
    KAV_TOK_TIME = 9, KAV_TOK_DATETIME = 10, KAV_TOK_MISSING = 11,
    KAV_TOK_VLITERAL = 12, KAV_TOK_CATNAME = 13, KAV_TOK_OXLDS = 14,
    /* the one-character tokens after the token classes */
    KAV_TOK_LPAREN = 20, KAV_TOK_RPAREN = 21, KAV_TOK_SLASH = 22, KAV_TOK_EQUALS = 23
};

/* Values of one-value action records the host acts on (besides data set
 * slots, which open a role statement). */
enum {
    KAV_ACT_VARIABLE = 1,      /* in a role statement: the name just read  */
    KAV_ACT_DSOPT_OPEN = 1,    /* data set options: before "("             */
    KAV_ACT_DSOPT_BODY = 2,    /* data set options: after "("              */
    KAV_ACT_DSOPT_BEGIN = 18,  /* data set options follow the name         */
    KAV_ACT_DSNAME_PART = 108, /* the next name token is the data set name */
    KAV_ACT_DSOPT_END = 118,   /* after ")"                                */
    KAV_ACT_PROC = 142,        /* the procedure statement begins           */
    KAV_ACT_DSNAME_BEGIN = 208 /* a data set name begins                   */
};

#ifdef __cplusplus
} /* extern "C" */

/* The KAV_CC_* class of a byte: table 12 of the grammar block is this for
 * every byte, and the host's own lexer reads its statements by the same. */
constexpr uint8_t kavCharClassOf(int c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return KAV_CC_LETTER;
    if (c >= '0' && c <= '9') return KAV_CC_DIGIT;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') return KAV_CC_BLANK;
    if (c == '\n') return KAV_CC_NEWLINE;
    if (c == '\'' || c == '"') return KAV_CC_QUOTE;
    if (c == '(' || c == ')' || c == '=' || c == ';') return KAV_CC_SINGLE;
    if (c == '/') return KAV_CC_SLASH;
    if (c == '.') return KAV_CC_PERIOD;
    if (c == '$') return KAV_CC_DOLLAR;
    if (c == '*') return KAV_CC_STAR;
    if (c == '+' || c == '-') return KAV_CC_SIGN;
    return KAV_CC_OTHER;
}

/* The token of a one-character token's byte (table 13 of the grammar block;
 * 0 for every other byte). */
constexpr uint16_t kavCharTokenOf(int c) {
    switch (c) {
    case ';': return KAV_TOK_ENDJB;
    case '(': return KAV_TOK_LPAREN;
    case ')': return KAV_TOK_RPAREN;
    case '/': return KAV_TOK_SLASH;
    case '=': return KAV_TOK_EQUALS;
    default: return 0;
    }
}
#endif

/* ------------------------------------------------------------------------- */
/* Layout checks                                                             */
/* ------------------------------------------------------------------------- */

#ifdef __cplusplus
#define KAV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KAV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KAV_STATIC_ASSERT(sizeof(void *) == 8, "pointers are 8 bytes");
KAV_STATIC_ASSERT(sizeof(kavSlot) == KAV_SLOT_SIZE, "slots are 24 bytes");
KAV_STATIC_ASSERT(offsetof(kavSlot, dataset.handle) == 8, "data set handle at byte 8");
KAV_STATIC_ASSERT(offsetof(kavSlot, role.count) == 0, "role count at byte 0");
KAV_STATIC_ASSERT(offsetof(kavSlot, role.varNums) == 16, "role list at byte 16");
KAV_STATIC_ASSERT(offsetof(kavSlot, integer.given) == 0, "integer flag at byte 0");
KAV_STATIC_ASSERT(offsetof(kavSlot, integer.value) == 8, "integer value at byte 8");
KAV_STATIC_ASSERT(offsetof(kavImageInfo, magic) == 24, "magic after 24-byte marker");
KAV_STATIC_ASSERT(offsetof(kavImageInfo, recordVersion) == 28, "record version");
KAV_STATIC_ASSERT(offsetof(kavImageInfo, hostRelease) == 32, "host release");
KAV_STATIC_ASSERT(offsetof(kavImageInfo, buildId) == 38, "build id");
KAV_STATIC_ASSERT(offsetof(kavImageInfo, buildDate) == 58, "build date");
KAV_STATIC_ASSERT(offsetof(kavImageInfo, procList) == 88, "proc list");
KAV_STATIC_ASSERT(offsetof(kavImageInfo, noticeText) == 96, "notice text");
KAV_STATIC_ASSERT(offsetof(kavImageInfo, imageLevel) == 104, "image level");
KAV_STATIC_ASSERT(sizeof(kavImageInfo) == 112, "image information record size");
KAV_STATIC_ASSERT(offsetof(kavProcEntry, moduleName) == 12, "module name");
KAV_STATIC_ASSERT(offsetof(kavProcEntry, run) == 24, "run procedure pointer");
KAV_STATIC_ASSERT(offsetof(kavProcEntry, fifteen) == 44, "last field");
KAV_STATIC_ASSERT(sizeof(kavProcEntry) == 48, "procedure entry size");
KAV_STATIC_ASSERT(KAV_GRAMMAR_TABLES_OFFSET + 8 * KAV_GRAMMAR_TABLE_COUNT == 128,
                  "table pointers fill bytes 8 to 127");

#endif /* KAV_HOST_ABI_H */

// The reading pattern shared by every reader.
#include "input/reading.h"

#include <cstdarg>
#include <cstring>

#include "store/progress.h"
#include "store/services.h"

static const char kIoError[] = "%1zDataset %s I/O error.";

// Takes the handle from the slot's statement results, then opens and checks it. Both outputs are
// assigned only after every step has succeeded, so on any failure the caller sees a null data set
// and a count of 0.
int openInput(planProblem *problem, int slot, kavDataSet **ds, int *varCount) {
    *ds = nullptr;
    *varCount = 0;
    kavDataSet *handle = stmtResults(problem)[slot].dataset.handle;
    if (!handle) {
        hostLog("%1zDataset %s doesn't exist.", datasetName(slot));
        return KAVRC_IOERROR;
    }
    int count = 0;
    if (hostVector->input.dsOpen(handle, &count) != 0) {
        hostLog("%1zNo variable in data set %s.", datasetName(slot));
        return KAVRC_IOERROR;
    }
    if (hostVector->input.dsCheck(handle) != 0) {
        hostLog(kIoError, datasetName(slot));
        return KAVRC_IOERROR;
    }
    *ds = handle;
    *varCount = count;
    return KAVRC_SUCCESSFUL;
}

// Looks only at the first variable given for the role. It logs nothing and returns one of three
// outcomes, which requireRole turns into messages and return codes.
int roleVariable(planProblem *problem, kavDataSet *ds, int slot, int wantType, roleVar *out) {
    memset(out, 0, sizeof *out);
    const kavSlot &s = stmtResults(problem)[slot];
    if (s.role.count == 0 || !s.role.varNums) return ROLE_ABSENT;
    out->varNum = s.role.varNums[0];
    // A failed look-up leaves type 0, which no role accepts.
    if (hostVector->input.dsVarInfo(ds, out->varNum, &out->desc) != 0) out->desc.type = 0;
    // Bounds the width that requireRole later hands to trimmedNameLength when it reports a wrong
    // type.
    if (out->desc.nameWidth < 0 || out->desc.nameWidth > KAV_NAME_WIDTH)
        out->desc.nameWidth = KAV_NAME_WIDTH;
    return out->desc.type == wantType ? ROLE_OK : ROLE_BADTYPE;
}

int requireRole(planProblem *problem, kavDataSet *ds, int slot, int wantType,
                const char *absentMsg, const char *typeMsg, roleVar *out) {
    switch (roleVariable(problem, ds, slot, wantType, out)) {
    case ROLE_ABSENT:
        hostLog(absentMsg);
        return KAVRC_SYNTAXERROR;
    case ROLE_BADTYPE:
        // The name is passed with its length because it may be padded with blanks and need not end
        // in a NUL.
        hostLog(typeMsg, trimmedNameLength(out->desc.name, out->desc.nameWidth),
                out->desc.name);
        return KAVRC_SYNTAXERROR;
    default:
        return KAVRC_SUCCESSFUL;
    }
}

// Stops at a NUL or at width, whichever comes first, then drops trailing blanks: "QTY" padded to
// width 8 gives 3, and a name of blanks only gives 0.
int trimmedNameLength(const char *name, int width) {
    if (!name || width <= 0) return 0;
    int length = (int)strnlen(name, (size_t)width);
    while (length > 0 && name[length - 1] == ' ') --length;
    return length;
}

// Returns 0 for a failed query or a negative count as well as for an empty data set, so callers
// can't tell these apart.
int64_t observationCount(kavDataSet *ds) {
    int64_t count = 0;
    if (hostVector->input.dsInfo(ds, 2, &count) != 0 || count < 0) return 0;
    return count;
}

int createReader(int slot, kavDataSet *ds, int varCount, kavReader **reader) {
    *reader = nullptr;
    // Success needs both a zero status and a reader that is not null; otherwise the output is
    // null.
    if (hostVector->input.dsReaderCreate(ds, varCount, reader) != 0 || !*reader) {
        *reader = nullptr;
        hostLog(kIoError, datasetName(slot));
        return KAVRC_IOERROR;
    }
    return KAVRC_SUCCESSFUL;
}

int bindNumeric(kavReader *reader, int32_t varNum, double *buffer, int mode) {
    return hostVector->input.dsBind(reader, varNum, 0, buffer, 8, mode, 0, 0);
}

int bindCharacter(kavReader *reader, int32_t varNum, char *buffer, int width) {
    return hostVector->input.dsBind(reader, varNum, 0, buffer, width, 8, 0, 0);
}

void bindDone(kavReader *reader) { hostVector->input.dsBindDone(reader); }

// Width 0 marks a numeric variable, any other width a character one. A numeric variable's own
// nonzero mode wins over numericMode. If a bind fails, the reader is freed here and the output set
// to null, so the caller has nothing to release.
int createBoundReader(int slot, kavDataSet *ds, int varCount, const boundVar *vars, int n,
                      int numericMode, kavReader **reader) {
    int rc = createReader(slot, ds, varCount, reader);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    for (int k = 0; k < n; ++k) {
        int status = vars[k].width == 0
                         ? bindNumeric(*reader, vars[k].varNum, (double *)vars[k].buffer,
                                       vars[k].mode ? vars[k].mode : numericMode)
                         : bindCharacter(*reader, vars[k].varNum, (char *)vars[k].buffer,
                                         vars[k].width);
        if (status != 0) {
            hostLog(kIoError, datasetName(slot));
            hostVector->input.dsReaderFree(*reader);
            *reader = nullptr;
            return KAVRC_IOERROR;
        }
    }
    bindDone(*reader);
    return KAVRC_SUCCESSFUL;
}

// Frees the reader before closing the data set it reads from. Either may be null, so it also suits
// an input that was only partly set up.
void closeInput(kavReader *reader, kavDataSet *ds) {
    if (reader) hostVector->input.dsReaderFree(reader);
    if (ds) hostVector->input.dsClose(ds, 1);
}

// Advances the data set, fetches the row into the bound buffers and calls onObservation, until the
// data ends, an I/O error stops it or the callback returns nonzero. The callback's code is
// returned unchanged.
int readObservations(kavDataSet *ds, kavReader *reader,
                     int (*onObservation)(void *context, int obsNum), void *context) {
    kavCursor cursor = {ds, 0, 0};
    int obsNum = 0;
    // Progress: the count is asked for only when the host shows progress.
    const kavProgressServices *progress = progressServices();
    int64_t total = progress && progress->progressRead ? observationCount(ds) : 0;
    while (cursor.ds) {
        int status = ds->nextObservation(ds);
        if (status != 0 || ds->pending) {
            // Gets the cursor's address and may clear its ds, hence the test of cursor.ds after
            // the call. If the host lets the read go on, the row is counted and fetched as usual.
            int stop = hostVector->io.dsIoError(&cursor, status, KAV_IO_INPUT);
            // The end of the data always ends the loop, whatever the host says.
            if (stop != 0 || status == KAV_DS_END || !cursor.ds) break;
        }
        ++ds->obsCounted;
        // Counted before the fetch, so a row whose fetch fails still uses up its number and later
        // messages keep naming the right observation.
        ++obsNum;
        if (obsNum % kProgressReadEvery == 0) progressRead(ds, obsNum, total);
        int fetched = hostVector->input.dsFetch(reader, 0);
        if (fetched != 0) {
            // The buffers were not filled: never hand on the previous values.
            if (hostVector->io.dsIoError(&cursor, fetched, KAV_IO_INPUT) != 0) break;
            continue;
        }
        int rc = onObservation(context, obsNum);
        if (rc != 0) {
            progressRead(ds, obsNum, total);
            return rc;
        }
    }
    progressRead(ds, obsNum, total);
    return KAVRC_SUCCESSFUL;
}

// Tests the 11 exponent bits of the double. All ones, 0x7FF, means a NaN or an infinity, and both
// count as missing; 1.0 has 0x3FF and is an ordinary value.
bool isMissing(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return ((bits >> 52) & 0x7FF) == 0x7FF;
}

// Prints the first ten warnings and only counts the rest. The count goes on rising so that
// warningSummary can report the full number.
void countedWarning(warnCounter *counter, const char *format, ...) {
    if (counter->count < 10) {
        va_list args;
        va_start(args, format);
        hostVector->log.hostLogV(format, args);
        va_end(args);
    }
    ++counter->count;
}

// With atLeast 11 it speaks only when countedWarning has held something back. The format must take
// a single integer, the count.
void warningSummary(const warnCounter *counter, int32_t atLeast, const char *format) {
    if (counter->count >= atLeast) hostLog(format, counter->count);
}

// The output-writing pattern shared by every writer.
#include "output/writer.h"

#include <cstring>

#include "store/ids.h"
#include "store/services.h"
#include "store/slots.h"

namespace {

// Name and label go into fixed-width fields padded with blanks and without a terminator, so their
// used lengths are stored separately. Longer texts are cut to the field width, and a null label
// becomes all blanks with length 0.
void fillDescriptor(kavVarDesc *desc, const outVarDef &var) {
    size_t nameLength = strlen(var.name);
    if (nameLength > KAV_NAME_WIDTH) nameLength = KAV_NAME_WIDTH;
    size_t labelLength = var.label ? strlen(var.label) : 0;
    if (labelLength > KAV_LABEL_WIDTH) labelLength = KAV_LABEL_WIDTH;

    desc->type = KAV_VAR_NUMERIC;
    memset(desc->name, ' ', sizeof desc->name);
    memcpy(desc->name, var.name, nameLength);
    desc->nameWidth = (int32_t)nameLength;
    memset(desc->label, ' ', sizeof desc->label);
    if (labelLength) memcpy(desc->label, var.label, labelLength);
    desc->labelLength = (int32_t)labelLength;
    desc->length = 8;
}

} // namespace

int beginOutput(planProblem *problem, int slot, const char *missingNote,
                const outVarDef *vars, int32_t nVars, double *values, outWriter *w) {
    // The writer is put into its closed state before anything can fail, so writeObservation and
    // endOutput do nothing after an early return.
    w->out = nullptr;
    w->cursor.ds = nullptr;
    w->cursor.status = 0;
    w->cursor.reserved = 0;
    w->values = values;
    w->nVars = nVars;

    kavDataSet *ds = stmtResults(problem)[slot].dataset.handle;
    if (!ds) {
        if (missingNote) hostLog(missingNote);
        return KAVRC_SUCCESSFUL;
    }

    const kavOutputServices &os = hostVector->output;
    kavOutput *out = nullptr;
    if (os.dsCreate(ds, nVars, 0, &out) != 0 || !out) {
        // The host has reported why the data set cannot be made.
        return KAVRC_IOERROR;
    }
    for (int32_t v = 0; v < nVars; ++v) {
        kavVarDesc desc;
        os.dsVarInit(&desc);
        fillDescriptor(&desc, vars[v]);
        // The host is given the address of the value and not its content. Callers therefore just
        // refill values before each writeObservation, and the array must outlive the output.
        if (os.dsDefine(out, &desc, 0, &values[v], 8, 0, 0) != 0) {
            os.dsCloseOut(out);
            return KAVRC_IOERROR;
        }
    }
    if (os.dsOpenOut(out) != 0) {
        os.dsCloseOut(out);
        return KAVRC_IOERROR;
    }
    // Set once the open has succeeded, so a non-null out means a fully defined, open output.
    w->out = out;
    w->cursor.ds = ds;
    return KAVRC_SUCCESSFUL;
}

void writeObservation(outWriter *w) {
    // Nothing to write into, or the host has ended the output after an I/O
    // condition.
    if (!w->out || !w->cursor.ds) return;
    kavDataSet *ds = w->cursor.ds;
    int status = hostVector->output.dsWrite(w->out, 0);
    // The commit runs only after a successful write. A pending condition is passed to dsIoError
    // even when the status is 0.
    if (status == 0) status = ds->commitObservation(ds);
    if (status != 0 || ds->pending) hostVector->io.dsIoError(&w->cursor, status, KAV_IO_OUTPUT);
}

int endOutput(outWriter *w) {
    // Clearing out below makes a second call return success without closing twice.
    if (!w->out) return KAVRC_SUCCESSFUL;
    int status = hostVector->output.dsCloseOut(w->out);
    w->out = nullptr;
    w->cursor.ds = nullptr;
    return status == 0 ? KAVRC_SUCCESSFUL : KAVRC_IOERROR;
}

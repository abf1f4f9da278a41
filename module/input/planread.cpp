/*
 * Creates a data set reader through the host's input services, logging an I/O error under the
 * slot's name on failure, and ends its variable binding.
 */
#include "input/planread.h"

#include "frame/services.h"
#include "input/reading.h"

int createReader(int slot, kavDataSet *ds, int varCount, kavReader **reader) {
    *reader = nullptr;
    if (hostVector->input.dsReaderCreate(ds, varCount, reader) != 0 || !*reader) {
        *reader = nullptr;
        hostLog("%1zDataset %s I/O error.", datasetName(slot));
        return KAVRC_IOERROR;
    }
    return KAVRC_SUCCESSFUL;
}

void bindDone(kavReader *reader) { hostVector->input.dsBindDone(reader); }

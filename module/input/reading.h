// The primitives of reading a data set, which the reader skeleton
// (input/skeleton.h) puts together.
#pragma once

#include "store/ids.h"
#include "store/problem.h"
#include "store/slots.h"

// The mode argument of dsBind for numeric variables: 1 for the catalogue
// readers named by the host's convention, 8 for every other reader.
enum { BIND_MODE_CATALOG = 1, BIND_MODE_DEFAULT = 8 };

// Opens the data set given for the slot and has the host check it: a slot
// without a data set, a data set without variables and one the host refuses
// each have their own message. Returns 0 with *ds and *varCount set, or 1
// after the message (*ds NULL).
int openInput(planProblem *problem, int slot, kavDataSet **ds, int *varCount);

// A role variable of the data set: its number and its descriptor.
struct roleVar {
    int32_t varNum;
    kavVarDesc desc;
};
enum { ROLE_OK = 0, ROLE_ABSENT = 1, ROLE_BADTYPE = 2 };
// Looks up the variable given for a role option and compares its type with
// the one the reader wants, without a message: ROLE_OK, ROLE_ABSENT or
// ROLE_BADTYPE.
int roleVariable(planProblem *problem, kavDataSet *ds, int slot, int wantType, roleVar *out);
// The same look-up with the reader's messages. absentMsg and typeMsg are our
// constants; typeMsg may hold one "%*s", which gets the variable's name.
// Returns 0 or 2 (after logging).
int requireRole(planProblem *problem, kavDataSet *ds, int slot, int wantType,
                const char *absentMsg, const char *typeMsg, roleVar *out);

int trimmedNameLength(const char *name, int width);

// dsInfo (ds, 2): the number of observations.
int64_t observationCount(kavDataSet *ds);

// The host reader of an opened data set (dsReaderCreate). Returns 0 with
// *reader set, or 1 after "Dataset %s I/O error." with the slot's name when
// the host gives none (*reader is then NULL).
int createReader(int slot, kavDataSet *ds, int varCount, kavReader **reader);

// Binding over dsBind: a numeric variable into an 8-byte double (mode
// 1 or 8 as the reader's rule says), a character variable into a
// blank-padded field of width bytes (mode 8). Return dsBind's status.
int bindNumeric(kavReader *reader, int32_t varNum, double *buffer, int mode);
int bindCharacter(kavReader *reader, int32_t varNum, char *buffer, int width);
// The end of the binding (dsBindDone).
void bindDone(kavReader *reader);

// One variable of a checked binding: a numeric one (width 0) into an 8-byte
// double, a character one into a blank-padded field of width bytes.
struct boundVar {
    int32_t varNum;
    void *buffer;
    int width;
    int mode = 0; // numeric only: this variable's dsBind mode; 0 takes numericMode
};
// The host reader with every bind checked: creates the reader, binds
// vars[0 .. n-1] in order (numeric ones with their own mode, else with
// numericMode), then ends the binding. Returns 0 with *reader set, or 1
// after "Dataset %s I/O error." with the slot's name at the first refused
// call, so that no observation is read into an unbound buffer (*reader is
// then NULL, a created one freed).
int createBoundReader(int slot, kavDataSet *ds, int varCount, const boundVar *vars, int n,
                      int numericMode, kavReader **reader);
// Closes what a reader opened: dsReaderFree (when reader is not NULL) and
// dsClose (ds, 1) (when ds is not NULL).
void closeInput(kavReader *reader, kavDataSet *ds);

// The read loop. For each observation fetched, calls
// onObservation(context, observation number from 1); a non-zero return
// stops the loop and is returned. Returns 0 when the data end or the host
// ends the loop after an I/O condition (what was read is kept). An
// observation whose fetch fails goes to the host's I/O handling and is
// never handed to the callback.
int readObservations(kavDataSet *ds, kavReader *reader,
                     int (*onObservation)(void *context, int obsNum), void *context);

// The missing-value test on the exponent bits.
bool isMissing(double value);

// Counted warnings: the first ten are logged, then one summary line.
struct warnCounter {
    int32_t count;
};
// Logs the warning while the counter is below 10, then counts it.
void countedWarning(warnCounter *counter, const char *format, ...);
// Logs the summary (format with one %d for the count) when count >= atLeast
// (10 for readers that summarise from ten warnings, 11 for those that do so
// above ten).
void warningSummary(const warnCounter *counter, int32_t atLeast, const char *format);

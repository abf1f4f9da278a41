// Parser set-up that is not built yet: fails loudly by ending the procedure
// with a host error code. Delete a function when its real body lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "frame/driver.h"
#include "frame/services.h"

static const char kUnbuilt[] = "%1z%s is not built yet.";

uint8_t *prepareParse(void) {
    hostLog(kUnbuilt, "prepareParse");
    hostEndProc(1012);
}

void *buildGrammarBlock(void) {
    hostLog(kUnbuilt, "buildGrammarBlock");
    hostEndProc(1012);
}

void runParse(void *grammarBlock, uint8_t *parseState) {
    hostLog(kUnbuilt, "runParse");
    hostEndProc(1012);
}

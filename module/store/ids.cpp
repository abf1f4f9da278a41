// Identifier helpers shared by the readers, the store and the outputs.
#include "store/ids.h"

int compareBlankPadded(const char *a, int lengthA, const char *b, int lengthB) {
    if (!a || lengthA < 0) lengthA = 0;
    if (!b || lengthB < 0) lengthB = 0;
    int common = lengthA < lengthB ? lengthA : lengthB;
    for (int i = 0; i < common; i++) {
        unsigned char ca = (unsigned char)a[i], cb = (unsigned char)b[i];
        if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
    }
    if (lengthA == lengthB) return 0;
    // The shorter text counts as padded with blanks.
    const char *rest = lengthA > lengthB ? a : b;
    int restLength = lengthA > lengthB ? lengthA : lengthB;
    for (int i = common; i < restLength; i++) {
        unsigned char c = (unsigned char)rest[i];
        if (c == ' ') continue;
        bool restBelow = c < (unsigned char)' ';
        // rest is a: a sorts first when its byte is below the blank.
        if (rest == a) return restBelow ? -(i + 1) : i + 1;
        return restBelow ? i + 1 : -(i + 1);
    }
    return 0;
}

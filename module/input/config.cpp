// The configuration data set: key/value settings of the run, and the two
// text helpers the settings are read with.
#include <cstring>

#include "frame/services.h"
#include "input/readers.h"
#include "input/reading.h"
#include "store/pool.h"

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

int parseConfigNumber(const char *text, int width, double *value) {
    *value = 0.0;
    if (!text || width <= 0) return KAVRC_RUNTIMEERROR;
    double sign = 1.0;
    bool fraction = false;
    int pos;
    char first = text[0];
    if (first == '+') {
        pos = 1;
    } else if (first == '-') {
        sign = -1.0;
        pos = 1;
    } else if (first == '.') {
        fraction = true;
        pos = 1;
    } else if (first >= '0' && first <= '9') {
        pos = 0;
    } else {
        return KAVRC_RUNTIMEERROR;
    }
    if (pos >= width) return KAVRC_RUNTIMEERROR;
    double result = 0.0;
    double scale = 10.0;
    for (; pos < width; pos++) {
        char c = text[pos];
        if (c == '.') {
            if (fraction) break;
            fraction = true;
        } else if (c >= '0' && c <= '9') {
            double digit = (double)(c - '0');
            if (fraction) {
                result += sign * digit / scale;
                scale *= 10.0;
            } else {
                result = result * 10.0 + sign * digit;
            }
        } else {
            break;
        }
    }
    *value = result;
    return KAVRC_SUCCESSFUL;
}

// The module's entry: the two globals, the image-information record that
// tells the host what the module holds, and mcn_main, the one exported
// function.
//
// Values that are ours to choose:
//   hostRelease  "4.2M2"          the host release the module is built for
//   buildId      "KAV 4.2M2.001"
//   buildDate    "Dec 18 2026"    month abbreviation, day, four-digit year
//   noticeText   kNoticeText below
//   the two host numbers of the procedure entry: 4 and 2 (major and minor
//   number of that host release).
// The record is preceded by the module's leading data: a pointer to an empty
// routine and the numbers 0xFFFF, 0x1372, 0x1B72 and 0x1772. All of it is one
// static record, so that the order in memory is fixed.
#include "frame/entry.h"

#include <cstddef>

#include "frame/driver.h"
#include "store/services.h"

const kavServices *hostVector = nullptr;
void *hostContext = nullptr;

namespace {

void emptyRoutine(void) {}

constexpr const char kNoticeText[] =
    "KAV promotion and price planning procedure. Copyright (c) the KAV developers. "
    "All rights reserved.";

} // namespace

const kavProcEntry procEntry = {
    0,                                       // zero
    0xFFFF,                                  // allOnes
    1024,                                    // size1
    1024,                                    // size2
    {'o', 'x', 'l', 'k', 'a', 'v', ' ', ' '}, // moduleName, blank-padded
    0,                                       // zero2
    runProcedure,                            // run
    3,                                       // three
    4,                                       // hostNumber1
    2,                                       // hostNumber2
    15,                                      // fifteen
};

namespace {

const kavProcEntry *const procList[2] = {&procEntry, nullptr};

struct moduleImage {
    void (*emptyRoutine)(void);
    uint32_t leading[4];
    kavImageInfo info;
};

const moduleImage image = {
    emptyRoutine,
    {0xFFFF, 0x1372, 0x1B72, 0x1772},
    {
        "OXL_Image_Information=", // marker, NUL-padded to 24 bytes
        KAV_IMAGE_MAGIC,
        KAV_IMAGE_VERSION,
        "4.2M2",
        "KAV 4.2M2.001",
        "Dec 18 2026",
        procList,
        kNoticeText,
        "001",
    },
};

static_assert(offsetof(moduleImage, leading) == 8, "leading numbers follow the routine");
static_assert(offsetof(moduleImage, info) == 24, "image record follows the leading data");
static_assert(offsetof(moduleImage, info) % 8 == 0, "pointers of the record are aligned");
static_assert(sizeof(KAV_IMAGE_MARKER) <= 24, "marker fits its field");

} // namespace

const kavImageInfo &imageInfo = image.info;

extern "C" __attribute__((visibility("default"))) const kavImageInfo *
mcn_main(const kavServices *vector, void *context) {
    hostVector = vector;
    hostContext = context;
    return &image.info;
}

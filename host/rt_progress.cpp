// The optional progress services: the module's reports go to the observers
// of the runtime whose step is running.
#include "host/observer.h"
#include "host/rt_state.h"

namespace kavhost::rt {
namespace {

void svcProgressRead(kavDataSet *ds, int64_t read, int64_t total) {
    State *st = currentState();
    if (!st || !st->inStep) return;
    for (StepObserver *o : st->observers) o->readProgress(ds, read, total);
}

void svcProgressSearch(int64_t done, int64_t total) {
    State *st = currentState();
    if (!st || !st->inStep) return;
    for (StepObserver *o : st->observers) o->searchProgress(done, total);
}

} // namespace

void installProgressServices(kavServices &vector) {
    vector.progress.progressRead = svcProgressRead;
    vector.progress.progressSearch = svcProgressSearch;
}

} // namespace kavhost::rt

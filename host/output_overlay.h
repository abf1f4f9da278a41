// A run whose outputs go elsewhere than the program names them (kav run
// --outputs-in DIR, which kav batch --results-only uses): every output is
// written as a CSV file under DIR, at DIR followed by the absolute path of
// the place the program names:
//
//   OUT.KPIOUT, library OUT the directory /case/out   DIR/case/out/kpiout.csv
//   "/case/res/plan.csv"                              DIR/case/res/plan.csv
//   RES.KPIOUT, RES a SQLite database /case/res.db    DIR/case/res.db/kpiout.csv
//
// An input that names a data set which an earlier step of the run wrote
// there is read from there, so that a later step sees what it would see in a
// run that writes into the program's places. Everything else is read where
// the program names it; the program's own places are never written.
#pragma once

#include <string>

namespace kavhost {

class Runtime;

// Installs the runtime's data-set resolver. `directory` must exist; the
// directories below it are made as outputs need them.
void redirectOutputs(Runtime &runtime, const std::string &directory);

} // namespace kavhost

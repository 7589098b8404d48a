// duplora-scores: the score service. Reads its settings, opens the store, serves
// until SIGTERM or SIGINT, then finishes what is in flight and exits 0. A bad
// setting (or a database or address it cannot use) ends it at once with one
// line on stderr and exit code 2. The wiring is src/server/service/RunService.cpp.

#include "RunService.h"

int main(int argc, char **argv)
{
    return duplora::scores::runService(argc, argv, DUPLORA_VERSION);
}

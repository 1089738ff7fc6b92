// Hardware watchdog: armed at start-up, fed by the main loop.
#pragma once

int WdtStart();
int WdtKeepLive();

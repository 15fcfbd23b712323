// The remote-management part of the demo. Returns false if a step did not
// happen within its time.
#pragma once

bool RunRemoteDemo();

// The fixed file names of the program, on their own so that the log tool can
// name them without linking the program's screen and keyboard.
#include "records/records.h"

const char kProfileFileName[] = "INFOINFO.TXT";
const char kLogFileName[] = "LOGFNAME.TXT";

#include "script/ScriptFieldWalker.h"
